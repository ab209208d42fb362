/*
 * Splits the 64-byte derived key into halves. masterKeyOf returns a view of the first 32 bytes.
 * authHashBase64From keys BLAKE2b with the second 32 bytes over a fixed message and returns the
 * 32-byte hash in base64, wiping the raw hash.
 */
#include "vault/key_derivation.h"

#include "crypto/base64.h"
#include "crypto/blake2b.h"
#include "crypto/wipe.h"

#include <string_view>

namespace qh::vault {

namespace {
constexpr std::string_view authVerifyMessage = "quillhaven-auth-verify-v1";
constexpr std::size_t authHashBytes = 32;
} // namespace

std::string authHashBase64From(const crypto::SecureMemory<unsigned char>& derived)
{
    const crypto::ByteSpan message(reinterpret_cast<const unsigned char*>(authVerifyMessage.data()),
                                   authVerifyMessage.size());
    const crypto::ByteSpan authKey(derived.data + 32, 32);
    crypto::Bytes hash = crypto::blake2b(message, authKey, authHashBytes);
    std::string text = crypto::base64Encode(hash);
    crypto::wipe(hash);
    return text;
}

crypto::ByteSpan masterKeyOf(const crypto::SecureMemory<unsigned char>& derived)
{
    // The span points into derived, so it stays valid only while derived lives.
    return crypto::ByteSpan(derived.data, 32);
}

} // namespace qh::vault
