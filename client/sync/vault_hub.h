#pragma once

#include "client/sync/vault_event.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QWebSocket;

namespace qh::client {

class VaultSessionSource;

// Listens on the vault server's real-time hub while the vault is open and turns its
// notifications into store events. Speaks the JSON hub protocol over a WebSocket, only
// receiving; renews the vault session when the hub refuses its token, and reconnects with
// a fixed back-off.
class VaultHub : public QObject
{
    Q_OBJECT

public:
    using EventHandler = std::function<void(const VaultEvent&)>;
    using ConnectedHandler = std::function<void(bool reconnected)>;

    VaultHub(QString url, VaultSessionSource& source, EventHandler onEvent, ConnectedHandler onConnected,
             QObject* parent = nullptr);
    ~VaultHub() override;

    void start();
    void stop();

    bool isConnected() const { return connected; }
    // Silence after which an open connection is dropped; tests shorten it.
    void setIdleTimeout(int milliseconds) { idleTimeout = milliseconds; }
    // Delays before the next attempt, by failed attempts so far; tests shorten them.
    void setReconnectDelays(std::vector<int> milliseconds) { delays = std::move(milliseconds); }

private:
    void scheduleReconnect();
    void connectNow();
    void onTextMessage(const QString& text);
    void handleMessage(const QString& message);
    void onSocketError(QAbstractSocket::SocketError error);
    void endConnection();
    void renewThenReconnect();
    void send(const QByteArray& message);
    void dropSocket();

    QString url;
    VaultSessionSource& source;
    EventHandler onEvent;
    ConnectedHandler onConnected;

    QWebSocket* socket = nullptr;
    QTimer reconnectTimer;
    QTimer pingTimer;
    QTimer idleTimer;
    QString buffer;
    bool running = false;
    bool connected = false;
    bool awaitingHandshake = false;
    bool authFailed = false;
    bool everConnected = false;
    std::int32_t attempts = 0;
    std::int32_t generation = 0;
    std::int32_t idleTimeout = 30000;
    std::vector<int> delays{0, 2000, 5000, 10000, 30000};
};

} // namespace qh::client
