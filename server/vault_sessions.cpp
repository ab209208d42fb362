#include "server/vault_sessions.h"

#include "server/clock.h"
#include "server/database.h"
#include "server/secret_token.h"

namespace qh::server {

namespace {

// Expired sessions are kept a day so that late requests still learn "expired", not "invalid".
constexpr std::int64_t keepExpiredMs = 24 * 60 * 60 * 1000;

} // namespace

VaultSessions::VaultSessions(Database& database, const Clock& clock, std::int64_t lifetimeMs)
    : database(database)
    , clock(clock)
    , lifetimeMs(lifetimeMs)
{}

VaultSessions::Issued VaultSessions::create(const QString& accountId)
{
    const std::int64_t now = clock.nowMs();
    database.run(QStringLiteral("DELETE FROM vault_sessions WHERE expires_at <= ?"),
                 {QVariant::fromValue<qint64>(now - keepExpiredMs)});
    Issued issued{newSecretToken(), now + lifetimeMs};
    database.run(QStringLiteral("INSERT INTO vault_sessions (digest, account_id, expires_at) VALUES (?, ?, ?)"),
                 {secretDigest(issued.token), accountId, QVariant::fromValue<qint64>(issued.expiresAt)});
    return issued;
}

std::optional<VaultSessions::Session> VaultSessions::find(const QByteArray& token)
{
    if (token.isEmpty()) {
        return std::nullopt;
    }
    return findByKey(secretDigest(token));
}

std::optional<VaultSessions::Session> VaultSessions::findByKey(const QString& key)
{
    QSqlQuery& query =
        database.run(QStringLiteral("SELECT account_id, expires_at FROM vault_sessions WHERE digest = ?"), {key});
    if (!query.next()) {
        return std::nullopt;
    }
    Session session{key, query.value(0).toString(), query.value(1).toLongLong()};
    query.finish();
    return session;
}

bool VaultSessions::isLive(const Session& session) const
{
    return session.expiresAt > clock.nowMs();
}

QStringList VaultSessions::expireAll(const QString& accountId)
{
    const std::int64_t now = clock.nowMs();
    QStringList keys;
    QSqlQuery& query =
        database.run(QStringLiteral("SELECT digest FROM vault_sessions WHERE account_id = ? AND expires_at > ?"),
                     {accountId, QVariant::fromValue<qint64>(now)});
    while (query.next()) {
        keys.append(query.value(0).toString());
    }
    query.finish();
    database.run(QStringLiteral("UPDATE vault_sessions SET expires_at = ? WHERE account_id = ? AND expires_at > ?"),
                 {QVariant::fromValue<qint64>(now), accountId, QVariant::fromValue<qint64>(now)});
    return keys;
}

} // namespace qh::server
