#pragma once

#include "server/vault_change.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class QWebSocket;

namespace qh::server {

class HubConnection;
class VaultSessions;

// The real-time hub: takes the upgraded WebSocket connections, keeps them alive with pings,
// and tells every connection of an account about a change, except the connections of the
// vault session that made it (that device already knows). Connections whose vault session
// has ended are closed, so the client renews its session and comes back.
class VaultHub : public QObject
{
    Q_OBJECT

public:
    VaultHub(VaultSessions& sessions, int pingIntervalMs, QObject* parent = nullptr);

    // Takes a freshly upgraded socket whose URL carries "access_token".
    void accept(std::unique_ptr<QWebSocket> socket);
    void announce(const VaultChange& change);
    // Cuts the connections of one account, or all; returns how many.
    int drop(const std::optional<QString>& accountId);
    // Closes the connections that belong to these vault sessions.
    void endSessions(const QStringList& sessionKeys);
    int connectionCount() const { return static_cast<int>(connections.size()); }

private:
    void onPing();

    VaultSessions& sessions;
    QTimer pingTimer;
    QList<QPointer<HubConnection>> connections;
};

} // namespace qh::server
