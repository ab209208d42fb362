#pragma once

#include <QString>

#include <cstdint>
#include <string>

namespace qh::vault {

// Records may carry other values from the server; such items are kept but not editable.
enum class ItemType : std::int32_t {
    Login = 0,
    Card = 1,
    Note = 2,
    Identity = 3,
};

bool isKnownItemType(std::int32_t value);
// The payload's "type" text; empty for an unknown value.
std::string typeName(ItemType type);
// The display label; empty for an unknown value.
QString typeLabel(ItemType type);

} // namespace qh::vault
