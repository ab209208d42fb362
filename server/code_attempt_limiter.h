#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qh::server {

class Clock;
class Database;

// Caps guesses at e-mailed codes. A code allows a few tries and a resend brings a new one, so
// the cap counts wrong codes across codes and resends: per account, and per client address for
// guesses spread over many accounts. Like sign-in, checks pause until the oldest counted failure
// leaves the window.
class CodeAttemptLimiter
{
public:
    static constexpr int maxFailuresPerAccount = 10;
    static constexpr int maxFailuresPerAddress = 20;
    static constexpr std::int64_t windowMs = 60 * 60 * 1000;

    CodeAttemptLimiter(Database& database, const Clock& clock);

    // When code checks open again, while they are paused for the account or the address.
    std::optional<std::int64_t> pausedUntil(const QString& accountId, const QString& address);
    void recordFailure(const QString& accountId, const QString& address);

private:
    std::optional<std::int64_t> pausedUntil(const QString& subject, int maxFailures, std::int64_t now);

    Database& database;
    const Clock& clock;
};

} // namespace qh::server
