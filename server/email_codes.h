#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace qh::server {

class Clock;
class Database;

// The e-mailed secrets: six-digit verification codes (15 minutes, five tries, single use; a new
// one replaces the old) and password-reset tokens (one hour, single use).
class EmailCodes
{
public:
    enum class Check {
        Valid,
        Wrong,
        Expired, // also after too many wrong tries, so guessing ends with "request a new code"
        Missing,
    };

    static constexpr std::int64_t codeLifetimeMs = 15 * 60 * 1000;
    static constexpr std::int64_t resetLifetimeMs = 60 * 60 * 1000;
    static constexpr int maxAttempts = 5;

    EmailCodes(Database& database, const Clock& clock);

    QString issueVerification(const QString& accountId);
    // Consumes the code when it is valid.
    Check checkVerification(const QString& accountId, const QString& code);
    // When the current verification code was issued; nothing without one.
    std::optional<std::int64_t> verificationIssuedAt(const QString& accountId);

    QByteArray issueReset(const QString& accountId);
    // The account the token belongs to, consuming the token; nothing when unknown or expired.
    std::optional<QString> consumeReset(const QByteArray& token);

private:
    Database& database;
    const Clock& clock;
};

} // namespace qh::server
