/*
 * Maps the four ItemType values to their payload type text and display labels, and tells whether a
 * raw integer from a record is one of them. isKnownItemType relies on the enumerators running
 * contiguously from Login to Identity.
 */
#include "vault/item_type.h"

namespace qh::vault {

bool isKnownItemType(std::int32_t value)
{
    return value >= static_cast<std::int32_t>(ItemType::Login) &&
           value <= static_cast<std::int32_t>(ItemType::Identity);
}

std::string typeName(ItemType type)
{
    switch (type) {
    case ItemType::Login:
        return "login";
    case ItemType::Card:
        return "card";
    case ItemType::Note:
        return "note";
    case ItemType::Identity:
        return "identity";
    }
    // Reached only for an integer cast to ItemType outside the four enumerators, which gives the
    // empty text.
    return {};
}

QString typeLabel(ItemType type)
{
    switch (type) {
    case ItemType::Login:
        return QStringLiteral("Login");
    case ItemType::Card:
        return QStringLiteral("Card");
    case ItemType::Note:
        return QStringLiteral("Secure note");
    case ItemType::Identity:
        return QStringLiteral("Identity");
    }
    return {};
}

} // namespace qh::vault
