#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qh::server {

class Clock;
class Database;

// The tokens an unlock hands out for the "X-Vault-Session" header and the hub. Each session is
// known by the digest of its token (its key), which also tells the hub which connection made
// a change.
class VaultSessions
{
public:
    struct Session
    {
        QString key;
        QString accountId;
        std::int64_t expiresAt = 0;
    };

    struct Issued
    {
        QByteArray token;
        std::int64_t expiresAt = 0;
    };

    VaultSessions(Database& database, const Clock& clock, std::int64_t lifetimeMs);

    Issued create(const QString& accountId);
    // Known sessions, expired ones included: the caller tells the two apart.
    std::optional<Session> find(const QByteArray& token);
    std::optional<Session> findByKey(const QString& key);
    bool isLive(const Session& session) const;
    // Ends the account's live sessions now and returns their keys.
    QStringList expireAll(const QString& accountId);

private:
    Database& database;
    const Clock& clock;
    std::int64_t lifetimeMs;
};

} // namespace qh::server
