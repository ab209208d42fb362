#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qh::server {

class Clock;
class Database;

// Slows password guessing per e-mail address: five failures within fifteen minutes pause
// sign-in for that address until the oldest of them is fifteen minutes old. Addresses without
// an account count too, so the pause does not reveal which ones exist.
class SignInLimiter
{
public:
    static constexpr int maxFailures = 5;
    static constexpr std::int64_t windowMs = 15 * 60 * 1000;

    SignInLimiter(Database& database, const Clock& clock);

    // When sign-in opens again, while it is paused.
    std::optional<std::int64_t> pausedUntil(const QString& email);
    void recordFailure(const QString& email);
    void clear(const QString& email);

private:
    Database& database;
    const Clock& clock;
};

} // namespace qh::server
