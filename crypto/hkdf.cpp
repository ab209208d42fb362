#include "crypto/hkdf.h"

#include <algorithm>
#include <array>
#include <sodium.h>

namespace qh::crypto {

int hkdfSha256Extract(std::span<unsigned char, hkdfSha256PrkBytes> prk, ByteSpan salt, ByteSpan inputKeyMaterial)
{
    // An absent salt is HashLen zero bytes; HMAC pads a short key with zeros, so the empty key is equivalent.
    crypto_auth_hmacsha256_state state;
    if (crypto_auth_hmacsha256_init(&state, dataOrEmpty(salt), salt.size()) != 0 ||
        crypto_auth_hmacsha256_update(&state, dataOrNull(inputKeyMaterial), inputKeyMaterial.size()) != 0 ||
        crypto_auth_hmacsha256_final(&state, prk.data()) != 0) {
        sodium_memzero(&state, sizeof state);
        return -1;
    }
    sodium_memzero(&state, sizeof state);
    return 0;
}

int hkdfSha256Expand(std::span<unsigned char> output, ByteSpan info,
                     std::span<const unsigned char, hkdfSha256PrkBytes> prk)
{
    if (output.size() > hkdfSha256MaxOutput) {
        return -1;
    }
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> block{};
    crypto_auth_hmacsha256_state state;
    std::size_t written = 0;
    int rc = 0;
    for (unsigned char counter = 1; written < output.size(); ++counter) {
        // T(i) = HMAC(PRK, T(i-1) | info | i), with T(0) empty.
        const unsigned char counterByte = counter;
        if (crypto_auth_hmacsha256_init(&state, prk.data(), prk.size()) != 0 ||
            (counter > 1 && crypto_auth_hmacsha256_update(&state, block.data(), block.size()) != 0) ||
            crypto_auth_hmacsha256_update(&state, dataOrNull(info), info.size()) != 0 ||
            crypto_auth_hmacsha256_update(&state, &counterByte, 1) != 0 ||
            crypto_auth_hmacsha256_final(&state, block.data()) != 0) {
            rc = -1;
            break;
        }
        const std::size_t take = std::min(block.size(), output.size() - written);
        std::copy_n(block.begin(), take, output.begin() + static_cast<std::ptrdiff_t>(written));
        written += take;
    }
    sodium_memzero(&state, sizeof state);
    sodium_memzero(block.data(), block.size());
    if (rc != 0) {
        sodium_memzero(output.data(), output.size());
    }
    return rc;
}

} // namespace qh::crypto
