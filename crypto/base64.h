#pragma once

#include "crypto/bytes.h"

#include <string>
#include <string_view>

namespace qh::crypto {

// Standard alphabet with "=" padding and no line breaks, both ways.
std::string base64Encode(ByteSpan bytes);

// Strict: white space, missing padding and URL-safe characters throw "invalid base64".
Bytes base64Decode(std::string_view text);

} // namespace qh::crypto
