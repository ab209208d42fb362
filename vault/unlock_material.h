#pragma once

#include "crypto/bytes.h"
#include "crypto/secure_memory.h"
#include "vault/kdf_params.h"

#include <string>

namespace qh::vault {

// What the master password yields for an existing vault: the hash the server compares and
// the key that unwraps the vault keys.
struct UnlockMaterial
{
    std::string authHashBase64;
    crypto::SecureMemory<unsigned char> masterKey;

    UnlockMaterial() = default;
    UnlockMaterial(UnlockMaterial&& other) noexcept = default;
    UnlockMaterial& operator=(UnlockMaterial&& other) noexcept;
    // The hash opens the vault on the server as the password would: zeroed, not just freed.
    ~UnlockMaterial();

    // Slow (Argon2id): never on the GUI thread.
    static UnlockMaterial derive(crypto::ByteSpan password, const KdfParams& params);
};

} // namespace qh::vault
