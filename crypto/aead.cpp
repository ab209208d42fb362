#include "crypto/aead.h"

#include "crypto/base64.h"
#include "crypto/crypto_error.h"
#include "crypto/random.h"

#include <array>
#include <sodium.h>

namespace qh::crypto {

Bytes aeadEncrypt(ByteSpan plaintext, ByteSpan associatedData, ByteSpan key, std::span<unsigned char> outNonce)
{
    if (key.size() != keyBytes) {
        throw CryptoError("aeadEncrypt: key must be 32 bytes");
    }
    if (outNonce.size() != nonceBytes) {
        throw CryptoError("aeadEncrypt: outNonce must be 24 bytes");
    }
    randomBytes(outNonce);

    Bytes ciphertext(plaintext.size() + tagBytes);
    unsigned long long ciphertextLength = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
        ciphertext.data(), &ciphertextLength, dataOrNull(plaintext), plaintext.size(), dataOrNull(associatedData),
        associatedData.size(), nullptr, outNonce.data(), key.data());
    if (rc != 0) {
        throw CryptoError("aeadEncrypt: libsodium returned non-zero");
    }
    ciphertext.resize(ciphertextLength);
    return ciphertext;
}

Bytes aeadDecrypt(std::string_view ciphertextBase64, std::string_view nonceBase64, ByteSpan key)
{
    // The order of the checks is part of the contract: callers and tests rely on which message wins.
    const Bytes ciphertext = base64Decode(ciphertextBase64);
    const Bytes nonce = base64Decode(nonceBase64);
    if (nonce.size() != nonceBytes) {
        throw CryptoError("nonce has the wrong size");
    }
    if (key.size() != keyBytes) {
        throw CryptoError("aeadDecrypt: key must be 32 bytes");
    }
    if (ciphertext.size() < tagBytes) {
        throw CryptoError("aeadDecrypt: ciphertext shorter than tag");
    }

    Bytes plaintext(ciphertext.size() - tagBytes);
    unsigned long long plaintextLength = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.empty() ? nullptr : plaintext.data(),
                                                              &plaintextLength, nullptr, ciphertext.data(),
                                                              ciphertext.size(), nullptr, 0, nonce.data(), key.data());
    if (rc != 0) {
        throw CryptoError("aeadDecrypt: authentication failed");
    }
    plaintext.resize(plaintextLength);
    return plaintext;
}

Envelope encryptToBase64(ByteSpan plaintext, ByteSpan key)
{
    std::array<unsigned char, nonceBytes> nonce{};
    const Bytes ciphertext = aeadEncrypt(plaintext, {}, key, nonce);
    return Envelope{base64Encode(ciphertext), base64Encode(nonce)};
}

std::optional<Bytes> aeadOpen(ByteSpan ciphertext, ByteSpan nonce, ByteSpan associatedData, ByteSpan key)
{
    if (key.size() != keyBytes || nonce.size() != nonceBytes || ciphertext.size() < tagBytes) {
        return std::nullopt;
    }
    Bytes plaintext(ciphertext.size() - tagBytes);
    unsigned long long plaintextLength = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        plaintext.empty() ? nullptr : plaintext.data(), &plaintextLength, nullptr, ciphertext.data(), ciphertext.size(),
        dataOrNull(associatedData), associatedData.size(), nonce.data(), key.data());
    if (rc != 0) {
        return std::nullopt;
    }
    plaintext.resize(plaintextLength);
    return plaintext;
}

} // namespace qh::crypto
