#pragma once

#include <cstdint>
#include <string>

namespace qh::vault {

// Key-derivation parameters as the vault state and the offline cache record them.
struct KdfParams
{
    std::string algorithm;       // must be "argon2id"
    std::int32_t iterations = 0; // Argon2id passes
    std::int32_t memoryKiB = 0;
    std::int32_t parallelism = 0; // recorded only: libsodium always derives with one lane
    std::string saltBase64;       // 16 bytes

    bool operator==(const KdfParams&) const = default;
};

} // namespace qh::vault
