#pragma once

#include <QString>

#include <cstdint>

namespace qh::server {

// One row of the accounts table. status is "active", "suspended", "erased" or "closed".
struct Account
{
    QString id;
    QString email;
    QString passwordHash;
    QString firstName;
    QString lastName;
    bool emailVerified = false;
    QString status;
    QString statusMessage;
    std::int64_t deletionDueAt = 0; // 0 = none
    bool readOnly = false;
    QString totpSecret; // empty = two-factor off
    std::int64_t totpLastStep = 0;
    int twoFactorFailures = 0;
    std::int64_t twoFactorLockedUntil = 0;

    QString displayName() const { return lastName.isEmpty() ? firstName : firstName + u' ' + lastName; }
    bool twoFactorEnabled() const { return !totpSecret.isEmpty(); }
};

} // namespace qh::server
