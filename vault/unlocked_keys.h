#pragma once

#include "crypto/bytes.h"
#include "crypto/secure_memory.h"
#include "vault/wrapped_keys.h"

namespace qh::vault {

// The keys of an open vault. Move-only; destruction zeroes the guarded buffers.
struct UnlockedKeys
{
    crypto::SecureMemory<unsigned char> vaultKey;
    crypto::Bytes publicKey;
    crypto::SecureMemory<unsigned char> privateKey;

    // A wrong master key fails with the AEAD's "authentication failed".
    static UnlockedKeys unwrap(const WrappedKeys& wrapped, crypto::ByteSpan masterKey);
};

} // namespace qh::vault
