#include "crypto/random.h"

#include <sodium.h>

namespace qh::crypto {

void randomBytes(std::span<unsigned char> buffer)
{
    randombytes_buf(buffer.data(), buffer.size());
}

std::uint32_t randomUniform(std::uint32_t upperBound)
{
    return randombytes_uniform(upperBound);
}

} // namespace qh::crypto
