#pragma once

namespace qh::crypto {

// Initialises libsodium once per process; throws CryptoError when it cannot.
void ensureInitialized();

} // namespace qh::crypto
