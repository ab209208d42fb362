#pragma once

#include "server/http_message.h"

#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <optional>

namespace qh::server {

class ConnectionGuard;

// The listening socket, placed in front of the HTTP server: it reads every request head on a
// connection before the HTTP server does, and answers on its own what the HTTP server would
// get wrong. A WebSocket upgrade with a bad token is refused with 401 (the HTTP server could
// only accept it); a body over 1 MiB is refused with 413 before any of it is buffered; chunked
// bodies, oversized heads and malformed heads end the connection with a JSON error. It also
// rations connections: quiet ones are closed; one client address, and all of them together,
// hold a bounded number, and a newcomer beyond either bound takes the place of the connection
// used least recently, idle ones first, so that nobody can hold every seat; and running out of
// descriptors pauses accepting instead of ending it.
class RequestGate : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qint64 maxBodyBytes = 1024 * 1024;
    static constexpr int firstHeadTimeoutMs = 30000;

    struct Limits
    {
        // A connection with nothing moving and no answer owed is closed after this long.
        int idleTimeoutMs = 30000;
        // Connections one address may hold. A newcomer beyond it takes the place of that address's
        // least recently used connection that owes no answer; without one it is refused.
        int connectionsPerClient = 64;
        // The same for all connections together. Below the descriptor limit, so that accept()
        // still finds a descriptor for a newcomer while the server is full.
        int maxConnections = 896;
        // How long accepting pauses after accept() failed, unless a connection closes first.
        int acceptRetryMs = 250;
    };

    // Called with the request target of an upgrade; an answer refuses the upgrade with it.
    using UpgradeCheck = std::function<std::optional<HttpResponse>(const QByteArray& target)>;

    RequestGate(UpgradeCheck check, const Limits& limits, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Tracked
    {
        QTcpSocket* socket = nullptr;
        QHostAddress peer;
        ConnectionGuard* guard = nullptr;
    };

    // Closes the connection that is given up most readily, of `peer` only when given; false
    // when every candidate owes an answer.
    bool makeRoom(const QHostAddress* peer);
    void release(QObject* socket);
    void pauseAfterAcceptError();
    void resume();

    UpgradeCheck check;
    Limits limits;
    QHash<QObject*, Tracked> connections;
    QHash<QHostAddress, int> openConnections;
    QSet<QHostAddress> refusedPeers; // logged once until their count drops again
    QTimer acceptRetry;
    bool acceptPaused = false;
    bool pauseLogged = false;
};

} // namespace qh::server
