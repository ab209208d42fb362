#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qh::vault {

using OrderedJson = nlohmann::ordered_json;

constexpr int maxJsonDepth = 512;

// The one way text becomes JSON: unpaired surrogate escapes become U+FFFD instead of
// failing the whole document, and nesting deeper than 512 levels is refused.
OrderedJson parseJson(std::string_view text);

// parseJson for text whose full tree could be costly (a file a person picked): the text is first
// followed without building anything, and refused with JsonLimitError at the first container
// nested deeper than maxDepth or holding more than maxEntries values, or past maxValues values
// in all (containers count as values).
OrderedJson parseJson(std::string_view text, int maxDepth, std::size_t maxEntries, std::size_t maxValues);

// True for a JSON integer within the signed 32-bit range (the parser keeps non-negative
// integers as unsigned, negative ones as signed).
bool isInt32(const OrderedJson& value);

// Compact serialisation in stored member order. Bytes of strings are copied as they are,
// without a UTF-8 check, so text the server sent comes back unchanged.
std::string dumpJson(const OrderedJson& value);

// Makes room for count members without copying any value. Growing by itself, an object copies
// its members (their names are const, so they cannot be moved) and frees the old copies unwiped:
// call this before adding members to an object that holds secrets. Anything but an object is left.
void reserveMembers(OrderedJson& object, std::size_t count);

// Zeroes and empties every string value in the tree, so that freeing it leaves no plain text.
// Member names stay: they name fields, they are not secrets.
void wipeStrings(OrderedJson& root);

} // namespace qh::vault
