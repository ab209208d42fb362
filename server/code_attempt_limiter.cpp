/*
 * Records wrong-code failures in the code_failures table under two subject keys, "account:<id>"
 * and "address:<address>", and answers whether code checks are paused for either. Each subject's
 * pause comes from pauseEnd over its newest failures inside the one-hour window, and the combined
 * answer is the later end. Old rows are pruned only when a new failure is recorded.
 */
#include "server/code_attempt_limiter.h"

#include "server/clock.h"
#include "server/database.h"
#include "server/failure_window.h"

#include <algorithm>

namespace qh::server {

namespace {

QString accountSubject(const QString& accountId)
{
    return QStringLiteral("account:") + accountId;
}

QString addressSubject(const QString& address)
{
    return QStringLiteral("address:") + address;
}

} // namespace

CodeAttemptLimiter::CodeAttemptLimiter(Database& database, const Clock& clock)
    : database(database)
    , clock(clock)
{}

std::optional<std::int64_t> CodeAttemptLimiter::pausedUntil(const QString& accountId, const QString& address)
{
    const std::int64_t now = clock.nowMs();
    const auto account = pausedUntil(accountSubject(accountId), maxFailuresPerAccount, now);
    // An empty address skips the per-address check, so only the account limit applies.
    const auto fromAddress =
        address.isEmpty() ? std::nullopt : pausedUntil(addressSubject(address), maxFailuresPerAddress, now);
    if (account && fromAddress) {
        // When both are paused, the later end wins, because checks reopen only once neither
        // subject is paused.
        return std::max(*account, *fromAddress);
    }
    return account ? account : fromAddress;
}

void CodeAttemptLimiter::recordFailure(const QString& accountId, const QString& address)
{
    const std::int64_t now = clock.nowMs();
    // Rows older than the window are deleted before the insert, so the table holds about the last
    // hour of failures.
    database.run(QStringLiteral("DELETE FROM code_failures WHERE failed_at <= ?"),
                 {QVariant::fromValue<qint64>(now - windowMs)});
    QStringList subjects = {accountSubject(accountId)};
    if (!address.isEmpty()) {
        subjects.append(addressSubject(address));
    }
    for (const QString& subject : subjects) {
        database.run(QStringLiteral("INSERT INTO code_failures (subject, failed_at) VALUES (?, ?)"),
                     {subject, QVariant::fromValue<qint64>(now)});
    }
}

std::optional<std::int64_t> CodeAttemptLimiter::pausedUntil(const QString& subject, int maxFailures, std::int64_t now)
{
    // Reads at most maxFailures of the newest failures inside the window and passes them, with the
    // limit and the window, to pauseEnd.
    QSqlQuery& query = database.run(QStringLiteral("SELECT failed_at FROM code_failures"
                                                   " WHERE subject = ? AND failed_at > ?"
                                                   " ORDER BY failed_at DESC LIMIT ?"),
                                    {subject, QVariant::fromValue<qint64>(now - windowMs), maxFailures});
    return pauseEnd(query, maxFailures, windowMs, now);
}

} // namespace qh::server
