#pragma once

#include "crypto/bytes.h"
#include "crypto/secure_memory.h"

#include <cstdint>

namespace qh::crypto {

constexpr std::size_t saltBytes = 16;

// Argon2id v1.3 (single lane). The output lives on the guarded heap.
SecureMemory<unsigned char> argon2idDerive(ByteSpan password, ByteSpan salt, std::int32_t iterations,
                                           std::int32_t memoryKiB, std::uint64_t outputLength);

} // namespace qh::crypto
