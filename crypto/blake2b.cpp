#include "crypto/blake2b.h"

#include "crypto/crypto_error.h"

#include <sodium.h>

namespace qh::crypto {

Bytes blake2b(ByteSpan message, ByteSpan key, std::size_t outputLength)
{
    if (outputLength < crypto_generichash_BYTES_MIN || outputLength > crypto_generichash_BYTES_MAX) {
        throw CryptoError("blake2b: output length out of range");
    }
    Bytes output(outputLength);
    const int rc = crypto_generichash(output.data(), output.size(), dataOrNull(message), message.size(),
                                      dataOrNull(key), key.size());
    if (rc != 0) {
        throw CryptoError("blake2b: libsodium returned non-zero");
    }
    return output;
}

} // namespace qh::crypto
