#pragma once

#include <QByteArray>
#include <QString>

namespace qh::server {

// Account passwords under libsodium's Argon2id string format, which carries its own salt and
// cost parameters, so stronger settings later still verify old hashes.
class PasswordHasher
{
public:
    static QString hash(const QByteArray& password);
    static bool verify(const QString& storedHash, const QByteArray& password);
    // Spends the time of a real verification, so an unknown e-mail answers as slowly as a
    // wrong password and the timing does not reveal which accounts exist.
    static void verifyNothing(const QByteArray& password);
};

} // namespace qh::server
