#include "crypto/base64.h"

#include "crypto/crypto_error.h"

#include <sodium.h>

namespace qh::crypto {

namespace {
constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
}

std::string base64Encode(ByteSpan bytes)
{
    const std::size_t encodedLength = sodium_base64_encoded_len(bytes.size(), variant);
    std::string text(encodedLength, '\0');
    sodium_bin2base64(text.data(), encodedLength, dataOrNull(bytes), bytes.size(), variant);
    text.resize(encodedLength - 1); // the length counts the terminator
    return text;
}

Bytes base64Decode(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    Bytes bytes(text.size() / 4 * 3 + 3);
    std::size_t decodedLength = 0;
    const char* end = nullptr;
    const int rc =
        sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &decodedLength, &end, variant);
    // libsodium accepts a valid prefix and reports where it stopped; anything left over is an error.
    if (rc != 0 || end != text.data() + text.size()) {
        throw CryptoError("invalid base64");
    }
    bytes.resize(decodedLength);
    return bytes;
}

} // namespace qh::crypto
