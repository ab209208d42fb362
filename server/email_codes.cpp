/*
 * Keeps verification codes and reset tokens in email_codes as digests only, keyed by account and
 * purpose, and writes them with INSERT OR REPLACE. Expiry is judged against the injected Clock, so
 * moving that clock expires codes and tokens. Each query's result is read into locals and finished
 * before the next statement runs on the database.
 */
#include "server/email_codes.h"

#include "crypto/random.h"
#include "server/clock.h"
#include "server/database.h"
#include "server/secret_token.h"

namespace qh::server {

namespace {

const QString verifyPurpose = QStringLiteral("verify");
const QString resetPurpose = QStringLiteral("reset");

// Six digits have too little entropy to stand alone: the account id keeps equal codes of two
// accounts from having equal digests.
QString codeDigest(const QString& accountId, const QString& code)
{
    // The digest covers "accountId:code".
    return secretDigest((accountId + u':' + code).toUtf8());
}

} // namespace

EmailCodes::EmailCodes(Database& database, const Clock& clock)
    : database(database)
    , clock(clock)
{}

QString EmailCodes::issueVerification(const QString& accountId)
{
    // Zero-padded to six digits, so 42 becomes 000042.
    const QString code = QStringLiteral("%1").arg(crypto::randomUniform(1000000), 6, 10, QLatin1Char('0'));
    const std::int64_t now = clock.nowMs();
    database.run(QStringLiteral("INSERT OR REPLACE INTO email_codes"
                                " (account_id, purpose, code_digest, issued_at, expires_at, attempts)"
                                " VALUES (?, ?, ?, ?, ?, 0)"),
                 {accountId, verifyPurpose, codeDigest(accountId, code), QVariant::fromValue<qint64>(now),
                  QVariant::fromValue<qint64>(now + codeLifetimeMs)});
    return code;
}

EmailCodes::Check EmailCodes::checkVerification(const QString& accountId, const QString& code)
{
    QSqlQuery& query = database.run(QStringLiteral("SELECT code_digest, expires_at, attempts FROM email_codes"
                                                   " WHERE account_id = ? AND purpose = ?"),
                                    {accountId, verifyPurpose});
    if (!query.next()) {
        return Check::Missing;
    }
    const QByteArray digest = query.value(0).toString().toLatin1();
    const std::int64_t expiresAt = query.value(1).toLongLong();
    const int attempts = query.value(2).toInt();
    query.finish();

    // Expiry and the attempt cap are checked before the digest, so after five wrong tries even the
    // right code gives Expired. A code counts as expired at exactly its expires_at.
    if (expiresAt <= clock.nowMs() || attempts >= maxAttempts) {
        return Check::Expired;
    }
    // The code is trimmed, so surrounding spaces do not count. Each mismatch adds one attempt: the
    // fifth wrong try raises attempts to 5, and the sixth gets Expired.
    if (!secretsEqual(digest, codeDigest(accountId, code.trimmed()).toLatin1())) {
        database.run(QStringLiteral("UPDATE email_codes SET attempts = attempts + 1"
                                    " WHERE account_id = ? AND purpose = ?"),
                     {accountId, verifyPurpose});
        return Check::Wrong;
    }
    // Deleting the row makes a correct code single-use.
    database.run(QStringLiteral("DELETE FROM email_codes WHERE account_id = ? AND purpose = ?"),
                 {accountId, verifyPurpose});
    return Check::Valid;
}

std::optional<std::int64_t> EmailCodes::verificationIssuedAt(const QString& accountId)
{
    QSqlQuery& query =
        database.run(QStringLiteral("SELECT issued_at FROM email_codes WHERE account_id = ? AND purpose = ?"),
                     {accountId, verifyPurpose});
    if (!query.next()) {
        return std::nullopt;
    }
    const std::int64_t issuedAt = query.value(0).toLongLong();
    query.finish();
    return issuedAt;
}

QByteArray EmailCodes::issueReset(const QString& accountId)
{
    // Only the digest is stored; the raw token is returned for the mail.
    const QByteArray token = newSecretToken();
    const std::int64_t now = clock.nowMs();
    database.run(QStringLiteral("INSERT OR REPLACE INTO email_codes"
                                " (account_id, purpose, code_digest, issued_at, expires_at, attempts)"
                                " VALUES (?, ?, ?, ?, ?, 0)"),
                 {accountId, resetPurpose, secretDigest(token), QVariant::fromValue<qint64>(now),
                  QVariant::fromValue<qint64>(now + resetLifetimeMs)});
    return token;
}

std::optional<QString> EmailCodes::consumeReset(const QByteArray& token)
{
    // The token carries no account, so the row is found by its digest.
    QSqlQuery& query = database.run(
        QStringLiteral("SELECT account_id, expires_at FROM email_codes WHERE purpose = ? AND code_digest = ?"),
        {resetPurpose, secretDigest(token)});
    if (!query.next()) {
        return std::nullopt;
    }
    const QString accountId = query.value(0).toString();
    const std::int64_t expiresAt = query.value(1).toLongLong();
    query.finish();
    // The row is deleted before expiry is checked, so an expired token is consumed too, and a
    // second try finds nothing.
    database.run(QStringLiteral("DELETE FROM email_codes WHERE account_id = ? AND purpose = ?"),
                 {accountId, resetPurpose});
    if (expiresAt <= clock.nowMs()) {
        return std::nullopt;
    }
    return accountId;
}

} // namespace qh::server
