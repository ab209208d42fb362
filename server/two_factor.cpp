#include "server/two_factor.h"

#include "client/items/totp.h"
#include "crypto/random.h"
#include "server/account_store.h"
#include "server/clock.h"
#include "server/database.h"
#include "server/secret_token.h"
#include "server/transaction.h"

#include <array>

namespace qh::server {

namespace {

constexpr int period = 30;
constexpr char base32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

QString base32Encode(const unsigned char* bytes, std::size_t size)
{
    QString text;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        buffer = (buffer << 8) | bytes[i];
        bits += 8;
        while (bits >= 5) {
            text += QLatin1Char(base32Alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0) {
        text += QLatin1Char(base32Alphabet[(buffer << (5 - bits)) & 31]);
    }
    return text;
}

// Ten characters from a set without look-alikes, grouped 5-5 for reading aloud.
QString newRecoveryCode()
{
    static const QString alphabet = QStringLiteral("abcdefghjkmnpqrstuvwxyz23456789");
    QString code;
    for (int i = 0; i < 10; ++i) {
        if (i == 5) {
            code += u'-';
        }
        code += alphabet[static_cast<qsizetype>(crypto::randomUniform(static_cast<std::uint32_t>(alphabet.size())))];
    }
    return code;
}

QString normalizeRecoveryCode(const QString& code)
{
    QString normalized;
    for (const QChar c : code) {
        if (c.isLetterOrNumber()) {
            normalized += c.toLower();
        }
    }
    return normalized;
}

QString recoveryDigest(const QString& accountId, const QString& code)
{
    return secretDigest((accountId + u':' + normalizeRecoveryCode(code)).toUtf8());
}

bool isSixDigits(const QString& text)
{
    if (text.size() != 6) {
        return false;
    }
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

} // namespace

TwoFactor::TwoFactor(Database& database, AccountStore& accounts, const Clock& clock)
    : database(database)
    , accounts(accounts)
    , clock(clock)
{}

TwoFactor::Enabled TwoFactor::enable(const QString& accountId)
{
    std::array<unsigned char, 20> secretBytes{};
    crypto::randomBytes(secretBytes);
    Enabled enabled;
    enabled.secret = base32Encode(secretBytes.data(), secretBytes.size());

    Transaction transaction(database);
    accounts.setTotpSecret(accountId, enabled.secret);
    database.run(QStringLiteral("DELETE FROM recovery_codes WHERE account_id = ?"), {accountId});
    for (int i = 0; i < recoveryCodeCount; ++i) {
        const QString code = newRecoveryCode();
        database.run(QStringLiteral("INSERT INTO recovery_codes (account_id, code_digest) VALUES (?, ?)"),
                     {accountId, recoveryDigest(accountId, code)});
        enabled.recoveryCodes.append(code);
    }
    transaction.commit();
    return enabled;
}

QByteArray TwoFactor::createChallenge(const QString& accountId, const QString& clientId, const QString& redirectUri,
                                      const QString& scope)
{
    const QByteArray token = newSecretToken();
    const std::int64_t now = clock.nowMs();
    database.run(QStringLiteral("DELETE FROM two_factor_challenges WHERE expires_at <= ?"),
                 {QVariant::fromValue<qint64>(now)});
    database.run(QStringLiteral("INSERT INTO two_factor_challenges"
                                " (digest, account_id, client_id, redirect_uri, scope, expires_at)"
                                " VALUES (?, ?, ?, ?, ?, ?)"),
                 {secretDigest(token), accountId, clientId, redirectUri, scope,
                  QVariant::fromValue<qint64>(now + challengeLifetimeMs)});
    return token;
}

std::optional<TwoFactor::Challenge> TwoFactor::findChallenge(const QByteArray& token)
{
    QSqlQuery& query = database.run(QStringLiteral("SELECT account_id, client_id, redirect_uri, scope, expires_at"
                                                   " FROM two_factor_challenges WHERE digest = ?"),
                                    {secretDigest(token)});
    if (!query.next()) {
        return std::nullopt;
    }
    Challenge challenge{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                        query.value(3).toString()};
    const std::int64_t expiresAt = query.value(4).toLongLong();
    query.finish();
    if (expiresAt <= clock.nowMs()) {
        return std::nullopt;
    }
    return challenge;
}

void TwoFactor::consumeChallenge(const QByteArray& token)
{
    database.run(QStringLiteral("DELETE FROM two_factor_challenges WHERE digest = ?"), {secretDigest(token)});
}

bool TwoFactor::verifyCode(const Account& account, const QString& code)
{
    QString compact = code;
    compact.remove(u' ');
    if (isSixDigits(compact)) {
        return verifyTotp(account, compact);
    }
    return verifyRecoveryCode(account, code);
}

bool TwoFactor::verifyTotp(const Account& account, const QString& digits)
{
    if (!account.twoFactorEnabled()) {
        return false;
    }
    client::TotpParams params;
    params.secret = account.totpSecret.toStdString();
    const std::int64_t currentStep = clock.nowMs() / 1000 / period;
    const QByteArray given = digits.toLatin1();
    for (std::int64_t step = currentStep - 1; step <= currentStep + 1; ++step) {
        // A step at or before the last one accepted would let an observed code be replayed.
        if (step <= account.totpLastStep) {
            continue;
        }
        const QByteArray expected = QByteArray::fromStdString(client::totpCode(params, step * period));
        if (secretsEqual(expected, given)) {
            accounts.setTotpLastStep(account.id, step);
            return true;
        }
    }
    return false;
}

bool TwoFactor::verifyRecoveryCode(const Account& account, const QString& code)
{
    if (normalizeRecoveryCode(code).isEmpty()) {
        return false;
    }
    QSqlQuery& update =
        database.run(QStringLiteral("UPDATE recovery_codes SET used_at = ?"
                                    " WHERE account_id = ? AND code_digest = ? AND used_at IS NULL"),
                     {QVariant::fromValue<qint64>(clock.nowMs()), account.id, recoveryDigest(account.id, code)});
    return database.changedRows(update) == 1;
}

} // namespace qh::server
