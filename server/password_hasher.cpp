/*
 * Hashes and checks account passwords with libsodium's crypto_pwhash string functions: hash yields
 * a string carrying its own random salt and costs, verify checks a password against such a string,
 * and verifyNothing verifies against a fixed decoy and discards the result.
 */
#include "server/password_hasher.h"

#include "server/storage_error.h"

#include <array>
#include <sodium.h>

namespace qh::server {

namespace {

// These costs apply to new hashes only; verify takes the costs from each stored string.
constexpr unsigned long long opsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t memLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

} // namespace

QString PasswordHasher::hash(const QByteArray& password)
{
    std::array<char, crypto_pwhash_STRBYTES> out{};
    if (crypto_pwhash_str(out.data(), password.constData(), static_cast<unsigned long long>(password.size()), opsLimit,
                          memLimit) != 0) {
        throw StorageError("password hashing ran out of memory");
    }
    return QString::fromLatin1(out.data());
}

bool PasswordHasher::verify(const QString& storedHash, const QByteArray& password)
{
    const QByteArray stored = storedHash.toLatin1();
    return crypto_pwhash_str_verify(stored.constData(), password.constData(),
                                    static_cast<unsigned long long>(password.size())) == 0;
}

void PasswordHasher::verifyNothing(const QByteArray& password)
{
    // Built once, on the first call, so that first call also pays for a hash.
    static const QString decoy = hash(QByteArrayLiteral("decoy password that no account has"));
    verify(decoy, password);
}

} // namespace qh::server
