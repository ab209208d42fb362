#pragma once

#include "crypto/bytes.h"

namespace qh::crypto {

// Keyed BLAKE2b with an output of 16 to 64 bytes; an empty key means unkeyed.
Bytes blake2b(ByteSpan message, ByteSpan key, std::size_t outputLength);

} // namespace qh::crypto
