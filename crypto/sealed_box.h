#pragma once

#include "crypto/bytes.h"

#include <optional>
#include <string>

namespace qh::crypto {

constexpr std::size_t sealedBoxOverhead = 72;
constexpr std::size_t sealedBoxMaxPlaintext = 16384;
constexpr std::size_t sealedBoxKeyBytes = 32;

// The X25519 public key that boxes for this private key are sealed to. Throws CryptoError
// "sealedBoxPublicKey: private key must be 32 bytes".
Bytes sealedBoxPublicKey(ByteSpan recipientPrivateKey);

// Opens a box the browser extension sealed to a per-save X25519 key:
// ephemeral public key (32) | nonce (24) | XChaCha20-Poly1305 ciphertext and tag,
// keyed by HKDF-SHA-256(salt = ephemeral key | recipient key, info "Quillhaven sealed-box v1").
// Any failure yields nothing; only running out of guarded memory throws.
std::optional<std::string> openSealedBox(ByteSpan recipientPrivateKey, ByteSpan recipientPublicKey, ByteSpan sealed);

} // namespace qh::crypto
