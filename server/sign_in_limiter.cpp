#include "server/sign_in_limiter.h"

#include "server/account_store.h"
#include "server/clock.h"
#include "server/database.h"
#include "server/failure_window.h"

namespace qh::server {

SignInLimiter::SignInLimiter(Database& database, const Clock& clock)
    : database(database)
    , clock(clock)
{}

std::optional<std::int64_t> SignInLimiter::pausedUntil(const QString& email)
{
    const std::int64_t now = clock.nowMs();
    QSqlQuery& query =
        database.run(QStringLiteral("SELECT failed_at FROM sign_in_failures"
                                    " WHERE email = ? AND failed_at > ?"
                                    " ORDER BY failed_at DESC LIMIT ?"),
                     {AccountStore::normalizeEmail(email), QVariant::fromValue<qint64>(now - windowMs), maxFailures});
    return pauseEnd(query, maxFailures, windowMs, now);
}

void SignInLimiter::recordFailure(const QString& email)
{
    const std::int64_t now = clock.nowMs();
    database.run(QStringLiteral("DELETE FROM sign_in_failures WHERE failed_at <= ?"),
                 {QVariant::fromValue<qint64>(now - windowMs)});
    database.run(QStringLiteral("INSERT INTO sign_in_failures (email, failed_at) VALUES (?, ?)"),
                 {AccountStore::normalizeEmail(email), QVariant::fromValue<qint64>(now)});
}

void SignInLimiter::clear(const QString& email)
{
    database.run(QStringLiteral("DELETE FROM sign_in_failures WHERE email = ?"), {AccountStore::normalizeEmail(email)});
}

} // namespace qh::server
