#pragma once

#include "vault/json_text.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QWebSocket;

namespace qh::server {

// One client of the hub, speaking the JSON hub protocol: text records ended by U+001E, a
// handshake first, then pings, invocations from the server and a close message. The
// connection belongs to one account and one vault session.
class HubConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr int handshakeTimeoutMs = 15000;
    static constexpr qsizetype maxBufferedChars = 64 * 1024;
    static constexpr int closeGraceMs = 3000;

    HubConnection(std::unique_ptr<QWebSocket> socket, QString accountId, QString sessionKey, QObject* parent = nullptr);
    ~HubConnection() override;

    const QString& accountId() const { return account; }
    const QString& sessionKey() const { return session; }
    bool isReady() const { return handshakeDone; }

    void invoke(const QString& target, const vault::OrderedJson& argument);
    void ping();
    // finished() is emitted once, when the connection can no longer be used; the object then
    // deletes itself as soon as its socket is closed.

    // Sends the close message with an error text and ends the connection.
    void closeWithError(const QString& error);
    // Ends the connection without a goodbye, as a broken network would.
    void drop();

signals:
    void finished();

private:
    void onText(const QString& text);
    void handleMessage(const vault::OrderedJson& message);
    void send(const vault::OrderedJson& message);
    void finish();

    std::unique_ptr<QWebSocket> socket;
    QString account;
    QString session;
    QString buffer;
    QTimer handshakeTimer;
    QTimer graceTimer;
    bool handshakeDone = false;
    bool ended = false;
};

} // namespace qh::server
