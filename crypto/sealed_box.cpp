#include "crypto/sealed_box.h"

#include "crypto/aead.h"
#include "crypto/crypto_error.h"
#include "crypto/hkdf.h"
#include "crypto/secure_memory.h"

#include <array>
#include <sodium.h>
#include <string_view>

namespace qh::crypto {

namespace {
constexpr std::size_t x25519Bytes = sealedBoxKeyBytes;
constexpr std::string_view sealedBoxInfo = "Quillhaven sealed-box v1";
} // namespace

Bytes sealedBoxPublicKey(ByteSpan recipientPrivateKey)
{
    if (recipientPrivateKey.size() != x25519Bytes) {
        throw CryptoError("sealedBoxPublicKey: private key must be 32 bytes");
    }
    Bytes publicKey(x25519Bytes);
    crypto_scalarmult_curve25519_base(publicKey.data(), recipientPrivateKey.data());
    return publicKey;
}

std::optional<std::string> openSealedBox(ByteSpan recipientPrivateKey, ByteSpan recipientPublicKey, ByteSpan sealed)
{
    if (sealed.size() < sealedBoxOverhead || sealed.size() > sealedBoxOverhead + sealedBoxMaxPlaintext) {
        return std::nullopt;
    }
    if (recipientPrivateKey.size() != x25519Bytes || recipientPublicKey.size() != x25519Bytes) {
        return std::nullopt;
    }
    const ByteSpan ephemeralPublicKey = sealed.first(x25519Bytes);
    const ByteSpan nonce = sealed.subspan(x25519Bytes, nonceBytes);
    const ByteSpan ciphertext = sealed.subspan(x25519Bytes + nonceBytes);

    SecureMemory<unsigned char> shared(x25519Bytes);
    // Fails for low-order points, whose shared secret would be all zeros.
    if (crypto_scalarmult_curve25519(shared.data, recipientPrivateKey.data(), ephemeralPublicKey.data()) != 0) {
        return std::nullopt;
    }

    // Binding both public keys into the salt ties the key to this exact recipient.
    std::array<unsigned char, 2 * x25519Bytes> salt{};
    std::copy(ephemeralPublicKey.begin(), ephemeralPublicKey.end(), salt.begin());
    std::copy(recipientPublicKey.begin(), recipientPublicKey.end(), salt.begin() + x25519Bytes);

    SecureMemory<unsigned char> prk(hkdfSha256PrkBytes);
    if (hkdfSha256Extract(std::span<unsigned char, hkdfSha256PrkBytes>(prk.data, hkdfSha256PrkBytes), salt,
                          ByteSpan(shared.data, shared.bytes)) != 0) {
        return std::nullopt;
    }
    SecureMemory<unsigned char> key(keyBytes);
    const ByteSpan info(reinterpret_cast<const unsigned char*>(sealedBoxInfo.data()), sealedBoxInfo.size());
    if (hkdfSha256Expand(std::span<unsigned char>(key.data, key.bytes), info,
                         std::span<const unsigned char, hkdfSha256PrkBytes>(prk.data, hkdfSha256PrkBytes)) != 0) {
        return std::nullopt;
    }

    std::string plaintext(sealed.size() - sealedBoxOverhead, '\0');
    unsigned long long plaintextLength = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        plaintext.empty() ? nullptr : reinterpret_cast<unsigned char*>(plaintext.data()), &plaintextLength, nullptr,
        ciphertext.data(), ciphertext.size(), nullptr, 0, nonce.data(), key.data);
    if (rc != 0) {
        return std::nullopt;
    }
    plaintext.resize(plaintextLength);
    return plaintext;
}

} // namespace qh::crypto
