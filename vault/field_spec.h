#pragma once

#include "vault/item_type.h"

#include <QString>

#include <string>
#include <vector>

namespace qh::vault {

// How a field is edited and shown.
enum class FieldKind {
    Text = 0,       // single line
    Secret = 1,     // masked single line with reveal
    Multiline = 2,  // plain-text area
    Code = 3,       // single line in monospace
    CardNumber = 4, // monospace, with brand and checksum hints
};

struct FieldSpec
{
    std::string key;
    QString label;
    FieldKind kind = FieldKind::Text;
};

// The fields of a type in display order; none for an unknown type.
std::vector<FieldSpec> fieldsFor(ItemType type);

} // namespace qh::vault
