/*
 * Accepts server-supplied key settings only for Argon2id with iterations and memory between the
 * new-vault values and the maximums, and, when earlier settings are remembered for the account,
 * with neither value below them and exactly the same salt.
 */
#include "vault/kdf_policy.h"

namespace qh::vault {

bool KdfPolicy::acceptable(const KdfParams& params, const std::optional<KdfParams>& remembered)
{
    if (params.algorithm != "argon2id") {
        return false;
    }
    if (params.iterations < newVaultIterations || params.iterations > maximumIterations ||
        params.memoryKiB < newVaultMemoryKiB || params.memoryKiB > maximumMemoryKiB) {
        return false;
    }
    return !remembered || (params.iterations >= remembered->iterations && params.memoryKiB >= remembered->memoryKiB &&
                           params.saltBase64 == remembered->saltBase64);
}

} // namespace qh::vault
