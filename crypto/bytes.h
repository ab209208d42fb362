#pragma once

#include <span>
#include <vector>

namespace qh::crypto {

// Inputs are read-only byte spans; outputs own their bytes. An empty span reaches
// libsodium as a null pointer where it allows one.
using ByteSpan = std::span<const unsigned char>;
using Bytes = std::vector<unsigned char>;

inline const unsigned char* dataOrNull(ByteSpan bytes)
{
    return bytes.empty() ? nullptr : bytes.data();
}

// For libsodium parameters declared non-null: an empty input still needs a valid address.
inline const unsigned char* dataOrEmpty(ByteSpan bytes)
{
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

} // namespace qh::crypto
