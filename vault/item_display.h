#pragma once

#include "vault/vault_item.h"

#include <QString>

#include <optional>

namespace qh::client {

// The name, or "Untitled" when it is blank.
QString itemTitle(const VaultItem& item);
// The second line of the item list, derived by type.
QString itemSubtitle(const VaultItem& item);

QString digitsOnly(const QString& text);
// The brand from the number's leading digits ("visa", "mastercard", ...); none under 4 digits.
std::optional<QString> detectCardBrand(const QString& number);

} // namespace qh::client
