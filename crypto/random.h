#pragma once

#include <cstdint>
#include <span>

namespace qh::crypto {

// Fills the buffer from the system's CSPRNG.
void randomBytes(std::span<unsigned char> buffer);

// An unbiased integer in [0, upperBound); 0 for an upper bound below 2.
std::uint32_t randomUniform(std::uint32_t upperBound);

} // namespace qh::crypto
