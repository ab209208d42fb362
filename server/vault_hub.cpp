#include "server/vault_hub.h"

#include "server/hub_connection.h"
#include "server/vault_sessions.h"

#include <QLoggingCategory>
#include <QUrlQuery>
#include <QWebSocket>

namespace qh::server {

namespace {

Q_LOGGING_CATEGORY(lcHub, "tarnwick.server.hub", QtInfoMsg)

} // namespace

VaultHub::VaultHub(VaultSessions& sessions, int pingIntervalMs, QObject* parent)
    : QObject(parent)
    , sessions(sessions)
{
    connect(&pingTimer, &QTimer::timeout, this, &VaultHub::onPing);
    pingTimer.start(pingIntervalMs);
}

void VaultHub::accept(std::unique_ptr<QWebSocket> socket)
{
    const QUrlQuery query(socket->requestUrl());
    const QByteArray token = query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded).toUtf8();
    std::optional<VaultSessions::Session> session;
    try {
        session = sessions.find(token);
    } catch (const std::exception& error) {
        qCWarning(lcHub, "cannot check a vault session: %s", error.what());
    }
    // The gate refuses bad tokens before the upgrade; this covers a session that ended between.
    if (!session || !sessions.isLive(*session)) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("The vault session is not valid."));
        QWebSocket* closing = socket.release();
        closing->setParent(this);
        connect(closing, &QWebSocket::disconnected, closing, &QObject::deleteLater);
        return;
    }
    auto* connection = new HubConnection(std::move(socket), session->accountId, session->key, this);
    connections.append(connection);
    connect(connection, &HubConnection::finished, this, [this, connection] { connections.removeAll(connection); });
    qCDebug(lcHub, "connection for account %s", qUtf8Printable(session->accountId));
}

void VaultHub::announce(const VaultChange& change)
{
    vault::OrderedJson argument = vault::OrderedJson::object();
    argument["id"] = change.id.toStdString();
    argument["action"] = change.action.toStdString();
    if (change.version) {
        argument["version"] = *change.version;
    }
    const QString target =
        change.kind == VaultChange::Kind::Item ? QStringLiteral("itemChanged") : QStringLiteral("folderChanged");
    for (const auto& connection : std::as_const(connections)) {
        if (connection && connection->accountId() == change.accountId &&
            connection->sessionKey() != change.originSession) {
            connection->invoke(target, argument);
        }
    }
}

int VaultHub::drop(const std::optional<QString>& accountId)
{
    int dropped = 0;
    const auto current = connections;
    for (const auto& connection : current) {
        if (connection && (!accountId || connection->accountId() == *accountId)) {
            connection->drop();
            ++dropped;
        }
    }
    return dropped;
}

void VaultHub::endSessions(const QStringList& sessionKeys)
{
    const auto current = connections;
    for (const auto& connection : current) {
        if (connection && sessionKeys.contains(connection->sessionKey())) {
            connection->closeWithError(QStringLiteral("The vault session ended."));
        }
    }
}

void VaultHub::onPing()
{
    const auto current = connections;
    for (const auto& connection : current) {
        if (!connection) {
            continue;
        }
        std::optional<VaultSessions::Session> session;
        try {
            session = sessions.findByKey(connection->sessionKey());
        } catch (const std::exception& error) {
            qCWarning(lcHub, "cannot check a vault session: %s", error.what());
            continue;
        }
        if (!session || !sessions.isLive(*session)) {
            connection->closeWithError(QStringLiteral("The vault session ended."));
        } else {
            connection->ping();
        }
    }
}

} // namespace qh::server
