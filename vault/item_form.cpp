#include "vault/item_form.h"

#include "vault/field_spec.h"
#include "vault/item_display.h"

namespace qh::client {

ItemForm ItemForm::blank(vault::ItemType type, const std::optional<std::string>& folderId)
{
    ItemForm form;
    form.type = type;
    form.folderId = folderId;
    form.payload = vault::ItemPayload::blank(type);
    return form;
}

std::optional<ItemForm> ItemForm::fromItem(const VaultItem& item)
{
    if (!vault::isKnownItemType(item.type)) {
        return std::nullopt;
    }
    ItemForm form;
    form.type = static_cast<vault::ItemType>(item.type);
    form.name = QString::fromStdString(item.payload.name());
    for (const vault::FieldSpec& field : vault::fieldsFor(form.type)) {
        form.values[field.key] = QString::fromStdString(item.payload.string(field.key).value_or(std::string()));
    }
    form.customFields = item.payload.customFields();
    form.folderId = item.folderId;
    form.isFavorite = item.isFavorite;
    form.payload = item.payload;
    return form;
}

QString ItemForm::value(const std::string& key) const
{
    const auto found = values.find(key);
    return found == values.end() ? QString() : found->second;
}

vault::ItemPayload ItemForm::toPayload() const
{
    vault::ItemPayload result = payload;
    result.setString("name", name.trimmed().toStdString());

    for (const vault::FieldSpec& field : vault::fieldsFor(type)) {
        const auto entry = values.find(field.key);
        if (entry == values.end()) {
            continue;
        }
        const std::string typed = entry->second.toStdString();
        const auto old = result.string(field.key);
        if (old) {
            // An emptied field stays as an empty string rather than vanishing.
            if (*old != typed) {
                result.setString(field.key, typed);
            }
        } else if (!typed.empty() || (type == vault::ItemType::Note && field.key == "notes")) {
            result.setString(field.key, typed);
        }
    }

    if (type == vault::ItemType::Card && value("brand").trimmed().isEmpty()) {
        if (const auto brand = detectCardBrand(value("number"))) {
            result.setString("brand", brand->toStdString());
        }
    }

    if (type == vault::ItemType::Login) {
        std::vector<vault::CustomField> rows;
        for (const vault::CustomField& field : customFields) {
            const QString rowName = QString::fromStdString(field.name).trimmed();
            if (!rowName.isEmpty() || !field.value.empty()) {
                rows.push_back({rowName.toStdString(), field.value, field.hidden});
            }
        }
        if (rows != result.customFields()) {
            result.setCustomFields(rows);
        }
    }
    return result;
}

} // namespace qh::client
