/*
 * Opens the vault keys with the master key. The vault key is unwrapped first and then unwraps the
 * private key, while the public key is only Base64-decoded.
 */
#include "vault/unlocked_keys.h"

#include "crypto/aead.h"
#include "crypto/base64.h"
#include "crypto/crypto_error.h"

#include <algorithm>
#include <sodium.h>

namespace qh::vault {

namespace {

crypto::SecureMemory<unsigned char> unwrapKey(const std::string& ciphertext, const std::string& nonce,
                                              crypto::ByteSpan key)
{
    crypto::Bytes plaintext = crypto::aeadDecrypt(ciphertext, nonce, key);
    // Plaintext of any other length is zeroed and rejected, so a guarded key always has keyBytes
    // bytes.
    if (plaintext.size() != crypto::keyBytes) {
        sodium_memzero(plaintext.data(), plaintext.size());
        throw crypto::CryptoError("unwrapped key has the wrong size");
    }
    crypto::SecureMemory<unsigned char> guarded(crypto::keyBytes);
    std::copy(plaintext.begin(), plaintext.end(), guarded.data);
    // The ordinary buffer is zeroed once its bytes are in guarded memory.
    sodium_memzero(plaintext.data(), plaintext.size());
    return guarded;
}

} // namespace

UnlockedKeys UnlockedKeys::unwrap(const WrappedKeys& wrapped, crypto::ByteSpan masterKey)
{
    UnlockedKeys keys;
    keys.vaultKey = unwrapKey(wrapped.wrappedVaultKeyBase64, wrapped.wrappedVaultKeyNonceBase64, masterKey);
    // Needs the line before it, because the private key is wrapped under the vault key, not the
    // master key.
    keys.privateKey = unwrapKey(wrapped.wrappedPrivateKeyBase64, wrapped.wrappedPrivateKeyNonceBase64,
                                crypto::ByteSpan(keys.vaultKey.data, keys.vaultKey.bytes));
    keys.publicKey = crypto::base64Decode(wrapped.publicKeyBase64);
    return keys;
}

} // namespace qh::vault
