#pragma once

#include "vault/unlocked_keys.h"

#include <memory>
#include <optional>
#include <string>

namespace qh::client {

// What Hello unlock keeps sealed: enough to open the vault without the master password.
// Move-only, so the auth hash exists once; it is zeroed when the secret goes, and the keys
// wipe themselves.
struct HelloSecret
{
    std::string accountId;
    std::optional<std::string> vaultId;
    std::string authHash; // Base64 text, as the vault session keeps it
    std::shared_ptr<vault::UnlockedKeys> keys;

    HelloSecret() = default;
    HelloSecret(HelloSecret&& other) noexcept;
    HelloSecret& operator=(HelloSecret&& other) noexcept;
    HelloSecret(const HelloSecret&) = delete;
    HelloSecret& operator=(const HelloSecret&) = delete;
    ~HelloSecret();
};

} // namespace qh::client
