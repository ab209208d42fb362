#pragma once

#include "server/request_gate.h"

#include <QObject>
#include <QTimer>

#include <chrono>

class QTcpSocket;

namespace qh::server {

// Follows one connection's byte stream through request heads and bodies. It sees each new
// byte before the HTTP server reads it: it is connected to readyRead first and only peeks, and
// a second handler connected after the HTTP server's notes what is left unread, so no byte is
// examined twice. It also closes the connection once it has been idle too long.
class ConnectionGuard : public QObject
{
    Q_OBJECT

public:
    // handOver passes the connection to the HTTP server once its first head is accepted.
    ConnectionGuard(QTcpSocket* socket, RequestGate::UpgradeCheck check, int idleTimeoutMs,
                    std::function<void(QTcpSocket*)> handOver);

    // How readily the gate may close this connection to make room for another, most readily
    // first. Never while an answer is owed or after a WebSocket upgrade.
    enum class Standing {
        Idle,       // between requests, or before the first
        MidRequest, // a request or an answer is partly through
        Busy,
    };
    Standing standing() const;
    // When bytes last moved either way, or when the connection was accepted.
    std::chrono::steady_clock::time_point lastActive() const { return lastActivity; }

private:
    enum class Verdict {
        Continue,
        Upgrade,
        Rejected,
    };

    void inspect();
    void afterServerRead();
    void noteActivity();
    void closeIfIdle();
    // Follows the new bytes; stops at an upgrade or a rejection.
    Verdict follow(const QByteArray& bytes);
    Verdict judgeHead(const QByteArray& head);
    void reject(int status, const std::string& code, const std::string& message);
    void reject(const HttpResponse& response);

    QTcpSocket* socket;
    RequestGate::UpgradeCheck check;
    std::function<void(QTcpSocket*)> handOver;
    QMetaObject::Connection deleteOnDisconnect;
    QTimer firstHeadTimer;
    QTimer idleTimer;
    QByteArray head;
    qint64 bodyLeft = 0;
    qint64 examined = 0; // unread bytes at the socket that were already followed
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    bool headsAccepted = false;
    bool handedOver = false;
    bool awaitingServer = false; // handed over; the HTTP server has not read the first request yet
    bool upgraded = false;
    bool finished = false;
};

} // namespace qh::server
