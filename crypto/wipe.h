#pragma once

#include "crypto/bytes.h"

#include <sodium.h>
#include <string>

namespace qh::crypto {

// Zeroes a string's whole buffer and leaves it empty. The unused capacity counts too, and so does
// the short-string buffer inside the object, where moving a short string away leaves its text.
template <typename Allocator> void wipe(std::basic_string<char, std::char_traits<char>, Allocator>& text)
{
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

inline void wipe(Bytes& bytes)
{
    bytes.resize(bytes.capacity());
    sodium_memzero(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace qh::crypto
