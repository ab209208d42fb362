#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace qh::client {

// Protects small local secrets so that only the same user on the same machine can read
// them back. The entropy binds a blob to its purpose.
class DataProtection
{
public:
    virtual ~DataProtection() = default;
    virtual std::optional<QByteArray> protect(const QByteArray& plaintext, const QByteArray& entropy) = 0;
    virtual std::optional<QByteArray> unprotect(const QByteArray& blob, const QByteArray& entropy) = 0;
};

// The current user's protection. keyDirectory holds the per-user key; it must lie outside the
// data directory, so that a copied data directory alone opens nothing.
std::unique_ptr<DataProtection> createUserDataProtection(const QString& keyDirectory);

// The user's configuration home ($XDG_CONFIG_HOME or ~/.config) followed by "Tarnwick".
QString defaultProtectionKeyDirectory();

} // namespace qh::client
