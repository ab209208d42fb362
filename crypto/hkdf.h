#pragma once

#include "crypto/bytes.h"

#include <span>

namespace qh::crypto {

constexpr std::size_t hkdfSha256PrkBytes = 32;
constexpr std::size_t hkdfSha256MaxOutput = 255 * 32;

// HKDF-SHA-256 (RFC 5869) on libsodium's HMAC-SHA-256, which 1.0.18 lacks as a KDF.
// Both return 0 on success and -1 on bad sizes, like libsodium's own calls, so that
// the secrets can stay in caller-owned guarded buffers.
int hkdfSha256Extract(std::span<unsigned char, hkdfSha256PrkBytes> prk, ByteSpan salt, ByteSpan inputKeyMaterial);
int hkdfSha256Expand(std::span<unsigned char> output, ByteSpan info,
                     std::span<const unsigned char, hkdfSha256PrkBytes> prk);

} // namespace qh::crypto
