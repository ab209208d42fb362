#pragma once

#include "crypto/bytes.h"

#include <array>
#include <cstring>
#include <sodium.h>
#include <string_view>

namespace qh::test {

// Seals as the browser extension does, written from the box layout alone and sharing no code
// with the opener: HKDF-SHA-256 is spelled out on raw HMAC (one block suffices for 32 bytes).
// Empty for a recipient key that is not 32 bytes or is a low-order point.
inline crypto::Bytes sealAsExtension(std::string_view plaintext, crypto::ByteSpan recipientPublicKey)
{
    using Key = std::array<unsigned char, 32>;
    if (recipientPublicKey.size() != 32) {
        return {};
    }
    Key ephemeralPrivate{};
    Key ephemeralPublic{};
    randombytes_buf(ephemeralPrivate.data(), ephemeralPrivate.size());
    crypto_scalarmult_curve25519_base(ephemeralPublic.data(), ephemeralPrivate.data());

    Key shared{};
    if (crypto_scalarmult_curve25519(shared.data(), ephemeralPrivate.data(), recipientPublicKey.data()) != 0) {
        return {};
    }
    unsigned char salt[64];
    std::memcpy(salt, ephemeralPublic.data(), 32);
    std::memcpy(salt + 32, recipientPublicKey.data(), 32);
    Key prk{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, salt, sizeof salt);
    crypto_auth_hmacsha256_update(&state, shared.data(), shared.size());
    crypto_auth_hmacsha256_final(&state, prk.data());

    static constexpr unsigned char info[] = "Quillhaven sealed-box v1\x01";
    Key key{};
    crypto_auth_hmacsha256(key.data(), info, sizeof info - 1, prk.data());

    crypto::Bytes box(72 + plaintext.size());
    std::memcpy(box.data(), ephemeralPublic.data(), 32);
    randombytes_buf(box.data() + 32, 24);
    crypto_aead_xchacha20poly1305_ietf_encrypt(box.data() + 56, nullptr,
                                               reinterpret_cast<const unsigned char*>(plaintext.data()),
                                               plaintext.size(), nullptr, 0, nullptr, box.data() + 32, key.data());
    sodium_memzero(ephemeralPrivate.data(), ephemeralPrivate.size());
    sodium_memzero(shared.data(), shared.size());
    sodium_memzero(&state, sizeof state);
    sodium_memzero(prk.data(), prk.size());
    sodium_memzero(key.data(), key.size());
    return box;
}

} // namespace qh::test
