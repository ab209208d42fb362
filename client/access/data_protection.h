#pragma once

#include "client/access/secret_service.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qh::client {

// What unprotect found.
struct Unprotected
{
    std::optional<QByteArray> plaintext;
    // Without plaintext: the key could not be reached just now (a locked, absent or failing
    // keyring), so the blob may open later and must be kept. Otherwise the blob does not open.
    bool keyOutOfReach = false;
};

// Protects small local secrets so that only the same user on the same machine can read
// them back. The entropy binds a blob to its purpose.
class DataProtection
{
public:
    virtual ~DataProtection() = default;
    virtual std::optional<QByteArray> protect(const QByteArray& plaintext, const QByteArray& entropy) = 0;
    virtual Unprotected unprotect(const QByteArray& blob, const QByteArray& entropy) = 0;
};

// Where the per-user key lives when a keyring runs: the desktop's Secret Service, or a stand-in.
struct KeyringAccess
{
    std::function<bool()> available = &SecretService::available;
    std::function<SecretService::Read(const QString& key)> read = &SecretService::read;
    std::function<SecretService::Outcome(const QString& key, const QByteArray& data)> write = &SecretService::write;
};

// The current user's protection. keyDirectory holds the per-user key when no keyring runs; it must
// lie outside the data directory, so that a copied data directory alone opens nothing.
std::unique_ptr<DataProtection> createUserDataProtection(const QString& keyDirectory,
                                                         KeyringAccess keyring = KeyringAccess());

// The user's configuration home ($XDG_CONFIG_HOME or ~/.config) followed by "Tarnwick".
QString defaultProtectionKeyDirectory();

} // namespace qh::client
