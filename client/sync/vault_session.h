#pragma once

#include "client/sync/vault_session_source.h"
#include "vault/unlocked_keys.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qh::client {

// The open vault's keys, the auth hash it was opened with (so an expired server session can be
// renewed without asking for the password again), the session token and the vault id.
class VaultSession : public VaultSessionSource
{
public:
    // Asks the server for a new session token with the auth hash; answers with it or nothing.
    using Renewer = std::function<void(const QString& authHash, std::function<void(std::optional<QString>)>)>;

    explicit VaultSession(Renewer renewer);
    ~VaultSession() override;
    VaultSession(const VaultSession&) = delete;
    VaultSession& operator=(const VaultSession&) = delete;

    void set(vault::UnlockedKeys keys, const QString& authHash, std::optional<QString> token,
             std::optional<QString> vaultId);
    void clear();

    std::optional<QString> token() const override { return sessionToken; }
    void renew(std::function<void(bool)> completion) override;

    bool hasKeys() const { return keys != nullptr; }
    const vault::UnlockedKeys* unlockedKeys() const { return keys.get(); }
    const QString& authHash() const { return hash; }
    const std::optional<QString>& vaultId() const { return id; }

private:
    void wipeHash();

    Renewer renewer;
    std::unique_ptr<vault::UnlockedKeys> keys;
    QString hash;
    std::optional<QString> sessionToken;
    std::optional<QString> id;
    std::vector<std::function<void(bool)>> waiters;
    int generation = 0;
};

} // namespace qh::client
