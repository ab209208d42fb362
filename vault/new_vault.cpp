/*
 * Creates the key material for a new account from a password. A random salt and the new-vault
 * Argon2id settings derive 64 bytes. Their first half wraps a fresh random vault key, and the
 * vault key in turn wraps the private half of a new key-exchange key pair. The result keeps the
 * plain keys in secure memory and carries the base64 fields to register: the key settings and
 * salt, the auth hash, both wrapped keys with their nonces, and the public key.
 */
#include "vault/new_vault.h"

#include "crypto/aead.h"
#include "crypto/base64.h"
#include "crypto/crypto_error.h"
#include "crypto/password_hash.h"
#include "crypto/random.h"
#include "vault/kdf_policy.h"
#include "vault/key_derivation.h"

#include <array>
#include <sodium.h>

namespace qh::vault {

namespace {
constexpr std::int32_t newVaultIterations = KdfPolicy::newVaultIterations;
constexpr std::int32_t newVaultMemoryKiB = KdfPolicy::newVaultMemoryKiB;
constexpr std::int32_t newVaultParallelism = KdfPolicy::newVaultParallelism;
} // namespace

NewVault NewVault::generate(crypto::ByteSpan password)
{
    std::array<unsigned char, crypto::saltBytes> salt{};
    crypto::randomBytes(salt);
    // Only iterations and memory are passed to the derivation. newVaultParallelism is just
    // recorded in the result below.
    const auto derived = crypto::argon2idDerive(password, salt, newVaultIterations, newVaultMemoryKiB, derivedKeyBytes);

    NewVault vault;
    vault.keys.vaultKey = crypto::SecureMemory<unsigned char>(crypto::keyBytes);
    crypto::randomBytes(std::span<unsigned char>(vault.keys.vaultKey.data, vault.keys.vaultKey.bytes));
    const crypto::ByteSpan vaultKey(vault.keys.vaultKey.data, vault.keys.vaultKey.bytes);

    std::array<unsigned char, crypto::nonceBytes> vaultKeyNonce{};
    // The vault key is encrypted under the master half of the derived output with empty associated
    // data, and only the ciphertext is kept from this step.
    const crypto::Bytes wrappedVaultKey = crypto::aeadEncrypt(vaultKey, {}, masterKeyOf(derived), vaultKeyNonce);

    vault.keys.publicKey.resize(crypto_kx_PUBLICKEYBYTES);
    vault.keys.privateKey = crypto::SecureMemory<unsigned char>(crypto_kx_SECRETKEYBYTES);
    // libsodium signals failure with a nonzero result, which is turned into CryptoError.
    if (crypto_kx_keypair(vault.keys.publicKey.data(), vault.keys.privateKey.data) != 0) {
        throw crypto::CryptoError("crypto_kx_keypair failed");
    }
    std::array<unsigned char, crypto::nonceBytes> privateKeyNonce{};
    // The private key is wrapped under the vault key rather than the master key, so unwrapping it
    // first needs the vault key.
    const crypto::Bytes wrappedPrivateKey = crypto::aeadEncrypt(
        crypto::ByteSpan(vault.keys.privateKey.data, vault.keys.privateKey.bytes), {}, vaultKey, privateKeyNonce);

    vault.kdfAlgorithm = "argon2id";
    vault.kdfIterations = newVaultIterations;
    vault.kdfMemoryKiB = newVaultMemoryKiB;
    vault.kdfParallelism = newVaultParallelism;
    vault.kdfSaltBase64 = crypto::base64Encode(salt);
    vault.authHashBase64 = authHashBase64From(derived);
    vault.wrappedVaultKeyBase64 = crypto::base64Encode(wrappedVaultKey);
    vault.wrappedVaultKeyNonceBase64 = crypto::base64Encode(vaultKeyNonce);
    vault.publicKeyBase64 = crypto::base64Encode(vault.keys.publicKey);
    vault.wrappedPrivateKeyBase64 = crypto::base64Encode(wrappedPrivateKey);
    vault.wrappedPrivateKeyNonceBase64 = crypto::base64Encode(privateKeyNonce);
    return vault;
}

} // namespace qh::vault
