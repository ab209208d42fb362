#pragma once

#include "server/account.h"

#include <optional>

namespace qh::server {

class Database;

// Reads and writes account rows. E-mail addresses are kept trimmed and in lower case, so the
// same person never has two accounts because of how they typed the address.
class AccountStore
{
public:
    explicit AccountStore(Database& database);

    static QString normalizeEmail(const QString& email);

    std::optional<Account> findByEmail(const QString& email);
    std::optional<Account> findById(const QString& id);
    // Throws HttpError 409 "email_taken" when the address is in use.
    Account create(const QString& email, const QString& passwordHash, const QString& firstName, const QString& lastName,
                   std::int64_t now);

    void setEmailVerified(const QString& id);
    void setPasswordHash(const QString& id, const QString& passwordHash);
    void setStatus(const QString& id, const QString& status, const QString& message, std::int64_t deletionDueAt);
    void setReadOnly(const QString& id, bool readOnly);
    void setTotpSecret(const QString& id, const QString& secret);
    void setTotpLastStep(const QString& id, std::int64_t step);
    void setTwoFactorFailures(const QString& id, int failures, std::int64_t lockedUntil);

private:
    std::optional<Account> findOne(const QString& sql, const QString& key);

    Database& database;
};

} // namespace qh::server
