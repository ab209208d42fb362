#pragma once

#include "crypto/bytes.h"
#include "crypto/wipe.h"
#include "vault/unlocked_keys.h"

#include <cstdint>
#include <string>

namespace qh::vault {

// Everything a new vault needs, made from the master password. The text fields are sent,
// in this order and under these names, to initialise the vault on the server.
struct NewVault
{
    std::string kdfAlgorithm;
    std::int32_t kdfIterations = 0;
    std::int32_t kdfMemoryKiB = 0;
    std::int32_t kdfParallelism = 0;
    std::string kdfSaltBase64;
    std::string authHashBase64;
    std::string wrappedVaultKeyBase64;
    std::string wrappedVaultKeyNonceBase64;
    std::string publicKeyBase64;
    std::string wrappedPrivateKeyBase64;
    std::string wrappedPrivateKeyNonceBase64;
    // The plaintext keys, so that the new vault opens without unwrapping.
    UnlockedKeys keys;

    NewVault() = default;
    NewVault(NewVault&& other) noexcept = default;
    NewVault& operator=(NewVault&& other) = delete;
    // The auth hash opens the vault on the server: zeroed, not just freed.
    ~NewVault() { crypto::wipe(authHashBase64); }

    // Slow (Argon2id): never on the GUI thread.
    static NewVault generate(crypto::ByteSpan password);
};

} // namespace qh::vault
