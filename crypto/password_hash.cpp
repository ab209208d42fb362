#include "crypto/password_hash.h"

#include "crypto/crypto_error.h"

#include <sodium.h>

namespace qh::crypto {

SecureMemory<unsigned char> argon2idDerive(ByteSpan password, ByteSpan salt, std::int32_t iterations,
                                           std::int32_t memoryKiB, std::uint64_t outputLength)
{
    if (iterations <= 0 || memoryKiB <= 0 || salt.size() != saltBytes) {
        throw CryptoError("invalid KDF parameters");
    }
    SecureMemory<unsigned char> output(outputLength);
    if (outputLength < 16) {
        throw CryptoError("argon2idDerive: output must be at least 16 bytes");
    }
    const auto memoryBytes = static_cast<std::size_t>(memoryKiB) * 1024U;
    const int rc = crypto_pwhash(output.data, output.bytes, reinterpret_cast<const char*>(dataOrEmpty(password)),
                                 password.size(), salt.data(), static_cast<unsigned long long>(iterations), memoryBytes,
                                 crypto_pwhash_ALG_ARGON2ID13);
    if (rc != 0) {
        throw CryptoError("argon2idDerive: libsodium returned non-zero");
    }
    return output;
}

} // namespace qh::crypto
