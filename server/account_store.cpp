/*
 * Maps account rows to Account values and back through parameterized Database::run calls. Every
 * lookup goes through findOne with the shared column list, so the column order in selectColumns
 * must match the indexes findOne reads. Addresses pass through normalizeEmail both when a row is
 * created and when findByEmail searches, so a lookup matches however the caller cased or spaced
 * the address. Each setter issues one UPDATE by id and reports nothing about whether a row
 * matched.
 */
#include "server/account_store.h"

#include "server/database.h"
#include "server/http_error.h"

#include <QUuid>

namespace qh::server {

namespace {

// The column order here fixes the indexes findOne reads: id is 0 and two_factor_locked_until is
// 13, so adding or moving a column means changing both places. The trailing space lets a WHERE
// clause be appended directly.
const QString selectColumns = QStringLiteral(
    "SELECT id, email, password_hash, first_name, last_name, email_verified, status, status_message,"
    " deletion_due_at, read_only, totp_secret, totp_last_step, two_factor_failures, two_factor_locked_until"
    " FROM accounts ");

} // namespace

AccountStore::AccountStore(Database& database)
    : database(database)
{}

QString AccountStore::normalizeEmail(const QString& email)
{
    return email.trimmed().toLower();
}

std::optional<Account> AccountStore::findOne(const QString& sql, const QString& key)
{
    QSqlQuery& query = database.run(sql, {key});
    // No matching row gives nullopt; only the first row is read.
    if (!query.next()) {
        return std::nullopt;
    }
    Account account;
    account.id = query.value(0).toString();
    account.email = query.value(1).toString();
    account.passwordHash = query.value(2).toString();
    account.firstName = query.value(3).toString();
    account.lastName = query.value(4).toString();
    account.emailVerified = query.value(5).toBool();
    account.status = query.value(6).toString();
    account.statusMessage = query.value(7).toString();
    // A NULL column converts to 0 here, and to an empty string for text columns, which is how
    // callers see "not set"; setStatus writes NULL for exactly these cases.
    account.deletionDueAt = query.value(8).toLongLong();
    account.readOnly = query.value(9).toBool();
    account.totpSecret = query.value(10).toString();
    account.totpLastStep = query.value(11).toLongLong();
    account.twoFactorFailures = query.value(12).toInt();
    account.twoFactorLockedUntil = query.value(13).toLongLong();
    // Discards the rest of the result so the query returned by run is not left active.
    query.finish();
    return account;
}

std::optional<Account> AccountStore::findByEmail(const QString& email)
{
    return findOne(selectColumns + QStringLiteral("WHERE email = ?"), normalizeEmail(email));
}

std::optional<Account> AccountStore::findById(const QString& id)
{
    return findOne(selectColumns + QStringLiteral("WHERE id = ?"), id);
}

Account AccountStore::create(const QString& email, const QString& passwordHash, const QString& firstName,
                             const QString& lastName, std::int64_t now)
{
    const QString normalized = normalizeEmail(email);
    // Check before insert: a taken address is refused with 409 before any row is written, and it
    // is the normalized form that is both compared and stored.
    if (findByEmail(normalized)) {
        throw HttpError(409, "email_taken", "An account with this email already exists.");
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    database.run(QStringLiteral("INSERT INTO accounts (id, email, password_hash, first_name, last_name, created_at)"
                                " VALUES (?, ?, ?, ?, ?, ?)"),
                 {id, normalized, passwordHash, firstName, lastName, QVariant::fromValue<qint64>(now)});
    // Reads the row back so the caller gets the defaults the INSERT left to the database, such as
    // status and email_verified.
    return *findById(id);
}

void AccountStore::setEmailVerified(const QString& id)
{
    database.run(QStringLiteral("UPDATE accounts SET email_verified = 1 WHERE id = ?"), {id});
}

void AccountStore::setPasswordHash(const QString& id, const QString& passwordHash)
{
    database.run(QStringLiteral("UPDATE accounts SET password_hash = ? WHERE id = ?"), {passwordHash, id});
}

void AccountStore::setStatus(const QString& id, const QString& status, const QString& message,
                             std::int64_t deletionDueAt)
{
    // An empty message or a deletionDueAt of 0 or less is stored as NULL, which findOne reads back
    // as an empty string or 0.
    database.run(QStringLiteral("UPDATE accounts SET status = ?, status_message = ?, deletion_due_at = ? WHERE id = ?"),
                 {status, message.isEmpty() ? QVariant() : QVariant(message),
                  deletionDueAt > 0 ? QVariant::fromValue<qint64>(deletionDueAt) : QVariant(), id});
}

void AccountStore::setReadOnly(const QString& id, bool readOnly)
{
    database.run(QStringLiteral("UPDATE accounts SET read_only = ? WHERE id = ?"), {readOnly ? 1 : 0, id});
}

void AccountStore::setTotpSecret(const QString& id, const QString& secret)
{
    // Setting or clearing the secret also resets the last step, the failure count and the lock, so
    // a new secret starts with no history; an empty secret is stored as NULL.
    database.run(QStringLiteral("UPDATE accounts SET totp_secret = ?, totp_last_step = 0, two_factor_failures = 0,"
                                " two_factor_locked_until = 0 WHERE id = ?"),
                 {secret.isEmpty() ? QVariant() : QVariant(secret), id});
}

void AccountStore::setTotpLastStep(const QString& id, std::int64_t step)
{
    database.run(QStringLiteral("UPDATE accounts SET totp_last_step = ? WHERE id = ?"),
                 {QVariant::fromValue<qint64>(step), id});
}

void AccountStore::setTwoFactorFailures(const QString& id, int failures, std::int64_t lockedUntil)
{
    // Overwrites the count and the lock time together instead of incrementing, so the caller
    // computes both values.
    database.run(
        QStringLiteral("UPDATE accounts SET two_factor_failures = ?, two_factor_locked_until = ? WHERE id = ?"),
        {failures, QVariant::fromValue<qint64>(lockedUntil), id});
}

} // namespace qh::server
