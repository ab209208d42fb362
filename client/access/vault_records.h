#pragma once

#include "vault/kdf_params.h"
#include "vault/wrapped_keys.h"

#include <QString>

#include <optional>

namespace qh::client {

struct Me
{
    std::optional<QString> sub;
    std::optional<QString> email;
    std::optional<QString> name;
};

struct AccountStatus
{
    QString status = QStringLiteral("active");
    std::optional<QString> code;
    std::optional<QString> message;
    bool readOnly = false;
    bool unlockAllowed = true;
    bool closed = false;
    std::optional<QString> until;
    std::optional<QString> deletionDueAt;

    bool erased() const { return status == QStringLiteral("erased") || code == QStringLiteral("account.erased"); }
};

struct VaultState
{
    bool hasVault = false;
    std::optional<vault::KdfParams> kdf;
};

struct UnlockResponse
{
    QString vaultId;
    QString vaultSession;
    std::optional<QString> vaultSessionExpiresAt;
    vault::WrappedKeys wrapped;
};

struct OpenedVault
{
    QString vaultId;
    QString vaultSession;
    std::optional<QString> vaultSessionExpiresAt;
};

} // namespace qh::client
