#include "vault/field_spec.h"

namespace qh::vault {

std::vector<FieldSpec> fieldsFor(ItemType type)
{
    const FieldSpec notes{"notes", QStringLiteral("Notes"), FieldKind::Multiline};
    switch (type) {
    case ItemType::Login:
        return {{"username", QStringLiteral("Username"), FieldKind::Text},
                {"password", QStringLiteral("Password"), FieldKind::Secret},
                {"url", QStringLiteral("Website"), FieldKind::Text},
                {"totp", QStringLiteral("One-time code secret (otpauth:// or base32)"), FieldKind::Code},
                notes};
    case ItemType::Card:
        return {{"cardholderName", QStringLiteral("Cardholder"), FieldKind::Text},
                {"number", QStringLiteral("Number"), FieldKind::CardNumber},
                {"brand", QStringLiteral("Brand"), FieldKind::Text},
                {"expiry", QStringLiteral("Expiry (MM/YY)"), FieldKind::Code},
                {"cvv", QStringLiteral("Security code"), FieldKind::Secret},
                notes};
    case ItemType::Note:
        return {{"notes", QStringLiteral("Note"), FieldKind::Multiline}};
    case ItemType::Identity:
        return {{"firstName", QStringLiteral("First name"), FieldKind::Text},
                {"lastName", QStringLiteral("Last name"), FieldKind::Text},
                {"email", QStringLiteral("Email"), FieldKind::Text},
                {"phone", QStringLiteral("Phone"), FieldKind::Text},
                {"address", QStringLiteral("Address"), FieldKind::Multiline},
                notes};
    }
    return {};
}

} // namespace qh::vault
