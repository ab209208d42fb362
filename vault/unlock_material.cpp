/*
 * Derives the server auth hash and the master key of an existing vault from the master password
 * and the stored KDF parameters. The hash is wiped whenever it is replaced or destroyed.
 */
#include "vault/unlock_material.h"

#include "crypto/aead.h"
#include "crypto/base64.h"
#include "crypto/crypto_error.h"
#include "crypto/password_hash.h"
#include "crypto/wipe.h"
#include "vault/key_derivation.h"

#include <algorithm>

namespace qh::vault {

UnlockMaterial& UnlockMaterial::operator=(UnlockMaterial&& other) noexcept
{
    if (this != &other) {
        // Zeroes the old hash before it is overwritten; the self-check keeps a move into itself
        // from wiping its own contents.
        crypto::wipe(authHashBase64);
        authHashBase64 = std::move(other.authHashBase64);
        masterKey = std::move(other.masterKey);
    }
    return *this;
}

UnlockMaterial::~UnlockMaterial()
{
    crypto::wipe(authHashBase64);
}

UnlockMaterial UnlockMaterial::derive(crypto::ByteSpan password, const KdfParams& params)
{
    // Only argon2id is accepted; any other name throws before any derivation starts.
    if (params.algorithm != "argon2id") {
        throw crypto::CryptoError("unsupported KDF algorithm");
    }
    const crypto::Bytes salt = crypto::base64Decode(params.saltBase64);
    // The stored parallelism is deliberately not passed: libsodium derives with one lane.
    const auto derived = crypto::argon2idDerive(password, salt, params.iterations, params.memoryKiB, derivedKeyBytes);

    UnlockMaterial material;
    // The single derived output is split by masterKeyOf and authHashBase64From, and only the
    // master key is copied into guarded memory.
    material.masterKey = crypto::SecureMemory<unsigned char>(crypto::keyBytes);
    const crypto::ByteSpan masterKey = masterKeyOf(derived);
    std::copy(masterKey.begin(), masterKey.end(), material.masterKey.data);
    material.authHashBase64 = authHashBase64From(derived);
    return material;
}

} // namespace qh::vault
