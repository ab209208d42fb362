#pragma once

#include "crypto/bytes.h"
#include "crypto/envelope.h"

#include <optional>
#include <span>
#include <string_view>

namespace qh::crypto {

constexpr std::size_t keyBytes = 32;
constexpr std::size_t nonceBytes = 24;
constexpr std::size_t tagBytes = 16;

// XChaCha20-Poly1305 (IETF). The nonce is always drawn fresh into outNonce, never supplied.
Bytes aeadEncrypt(ByteSpan plaintext, ByteSpan associatedData, ByteSpan key, std::span<unsigned char> outNonce);

// Ciphertext and nonce arrive as Base64 text; authenticates without associated data.
Bytes aeadDecrypt(std::string_view ciphertextBase64, std::string_view nonceBase64, ByteSpan key);

Envelope encryptToBase64(ByteSpan plaintext, ByteSpan key);

// For local blobs bound to a context through associated data: nothing when the key, the
// nonce or the context is wrong, or the data was altered.
std::optional<Bytes> aeadOpen(ByteSpan ciphertext, ByteSpan nonce, ByteSpan associatedData, ByteSpan key);

} // namespace qh::crypto
