#pragma once

#include "client/access/service_url_guard.h"
#include "client/sync/vault_event.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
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
// a growing back-off that starts over only after a connection has lasted.
class VaultHub : public QObject
{
    Q_OBJECT

public:
    using EventHandler = std::function<void(const VaultEvent&)>;
    using ConnectedHandler = std::function<void(bool reconnected)>;
    // The wait actually used for a back-off delay.
    using Jitter = std::function<int(int delayMs)>;

    VaultHub(QString url, VaultSessionSource& source, EventHandler onEvent, ConnectedHandler onConnected,
             QObject* parent = nullptr);
    // The guard vets the hub's address before every attempt, as the HTTP transport's does for requests.
    VaultHub(QString url, VaultSessionSource& source, EventHandler onEvent, ConnectedHandler onConnected,
             ServiceUrlGuard guard, QObject* parent = nullptr);
    ~VaultHub() override;

    void start();
    void stop();

    bool isConnected() const { return connected; }
    // Silence after which an open connection is dropped; tests shorten it.
    void setIdleTimeout(int milliseconds) { idleTimeout = milliseconds; }
    // Delays before the next attempt, by failed attempts so far; tests shorten them.
    void setReconnectDelays(std::vector<int> milliseconds) { delays = std::move(milliseconds); }
    // How long a connection must stay up before the back-off starts over; tests change it.
    void setStableAfter(int milliseconds) { stableAfter = milliseconds; }
    // By default up to half of each delay is added at random, so that the clients of a restarted
    // server don't all come back at once; tests replace it.
    void setJitter(Jitter jitter) { spread = std::move(jitter); }

signals:
    // A connection that had been up is gone and the first attempt to open it again failed: the
    // server may be down, which the hub alone can't tell from its own trouble.
    void reconnectFailed();

private:
    void attemptFailed();
    void scheduleReconnect();
    void watchUpgrade();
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
    ServiceUrlGuard guard;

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
    bool reconnecting = false; // the connection was lost and no attempt since has failed
    std::int32_t attempts = 0;
    std::int32_t generation = 0;
    std::int32_t idleTimeout = 30000;
    std::vector<int> delays{0, 2000, 5000, 10000, 30000};
    std::int32_t stableAfter = 30000;
    Jitter spread;
    QElapsedTimer connectedSince;
    std::int32_t upgradeReads = 0; // reads of the upgrade answer on the current socket
};

} // namespace qh::client
