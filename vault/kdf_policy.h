#pragma once

#include "vault/kdf_params.h"

#include <cstdint>
#include <optional>

namespace qh::vault {

// The key settings new vaults get, and the ones this client agrees to derive with. The server
// stores the settings: a hostile one could otherwise lower them until the auth hash it receives
// is cheap to brute-force, or raise them until unlocking never ends.
struct KdfPolicy
{
    static constexpr std::int32_t newVaultIterations = 3;
    static constexpr std::int32_t newVaultMemoryKiB = 65536;
    static constexpr std::int32_t newVaultParallelism = 4;
    static constexpr std::int32_t maximumIterations = 16;
    static constexpr std::int32_t maximumMemoryKiB = 1048576; // 1 GiB

    // Argon2id, at least as costly as a new vault, within the maximums, in no setting weaker than
    // the settings remembered for this account and with its salt: a salt of the server's choosing
    // would let it precompute guesses for this account's auth hash.
    static bool acceptable(const KdfParams& params, const std::optional<KdfParams>& remembered);
};

} // namespace qh::vault
