#pragma once

#include "server/account.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qh::server {

class AccountStore;
class Clock;
class Database;

// Authenticator-app codes (RFC 6238: SHA-1, six digits, 30 seconds, one step of clock drift
// either way, each step accepted once), single-use recovery codes, and the short-lived
// challenge that carries a half-finished sign-in from the password to the code.
class TwoFactor
{
public:
    struct Enabled
    {
        QString secret; // Base32
        QStringList recoveryCodes;
    };

    struct Challenge
    {
        QString accountId;
        QString clientId;
        QString redirectUri;
        QString scope;
    };

    static constexpr std::int64_t challengeLifetimeMs = 5 * 60 * 1000;
    static constexpr int maxFailures = 5;
    static constexpr std::int64_t lockMs = 15 * 60 * 1000;
    static constexpr int recoveryCodeCount = 10;

    TwoFactor(Database& database, AccountStore& accounts, const Clock& clock);

    // Replaces any earlier secret and recovery codes.
    Enabled enable(const QString& accountId);

    QByteArray createChallenge(const QString& accountId, const QString& clientId, const QString& redirectUri,
                               const QString& scope);
    // Nothing when unknown or expired.
    std::optional<Challenge> findChallenge(const QByteArray& token);
    void consumeChallenge(const QByteArray& token);

    // A current authenticator code or an unused recovery code; either is used up on success.
    bool verifyCode(const Account& account, const QString& code);

private:
    bool verifyTotp(const Account& account, const QString& digits);
    bool verifyRecoveryCode(const Account& account, const QString& code);

    Database& database;
    AccountStore& accounts;
    const Clock& clock;
};

} // namespace qh::server
