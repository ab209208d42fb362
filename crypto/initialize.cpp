#include "crypto/initialize.h"

#include "crypto/crypto_error.h"

#include <atomic>
#include <sodium.h>

namespace qh::crypto {

namespace {
std::atomic<bool> initialized{false};
}

void ensureInitialized()
{
    if (initialized.load()) {
        return;
    }
    if (sodium_init() < 0) {
        throw CryptoError("sodium_init() failed");
    }
    initialized.store(true);
}

} // namespace qh::crypto
