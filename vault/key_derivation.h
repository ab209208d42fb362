#pragma once

#include "crypto/bytes.h"
#include "crypto/secure_memory.h"

#include <string>

namespace qh::vault {

constexpr std::size_t derivedKeyBytes = 64;

// Split of the 64-byte Argon2id output shared by vault creation and unlock: the first half is
// the master key, the second keys the authentication hash, so the server never learns the first.
std::string authHashBase64From(const crypto::SecureMemory<unsigned char>& derived);
crypto::ByteSpan masterKeyOf(const crypto::SecureMemory<unsigned char>& derived);

} // namespace qh::vault
