#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qh::vault {

using OrderedJson = nlohmann::ordered_json;

constexpr int maxJsonDepth = 512;

// The one way text becomes JSON: unpaired surrogate escapes become U+FFFD instead of
// failing the whole document, and nesting deeper than 512 levels is refused.
OrderedJson parseJson(std::string_view text);

// True for a JSON integer within the signed 32-bit range (the parser keeps non-negative
// integers as unsigned, negative ones as signed).
bool isInt32(const OrderedJson& value);

// Compact serialisation in stored member order. Bytes of strings are copied as they are,
// without a UTF-8 check, so text the server sent comes back unchanged.
std::string dumpJson(const OrderedJson& value);

} // namespace qh::vault
