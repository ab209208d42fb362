#pragma once

#include "vault/vault_item.h"

#include <QString>

#include <optional>

namespace qh::client {

// The name, or "Untitled" when it is blank.
QString itemTitle(const VaultItem& item);
// The second line of the item list, derived by type.
QString itemSubtitle(const VaultItem& item);
// One line of item text (a name, a folder) to show beside other text: line breaks and tabs become
// spaces and other control characters U+FFFD, so a name cannot split a title; bidi embeddings,
// overrides and isolates become U+FFFD, so "<U+202E>gnp.exe" cannot pose as "exe.png"; right-to-left
// text is isolated (U+2068 ... U+2069) so that it cannot reorder what surrounds it.
QString displayLine(const QString& text);

QString digitsOnly(const QString& text);
// The brand from the number's leading digits ("visa", "mastercard", ...); none under 4 digits.
std::optional<QString> detectCardBrand(const QString& number);

} // namespace qh::client
