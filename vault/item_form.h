#pragma once

#include "vault/custom_field.h"
#include "vault/item_payload.h"
#include "vault/item_type.h"
#include "vault/vault_item.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qh::client {

// The editable form of one item. It starts from a payload and writes back only what it
// manages, so members it does not know survive the edit.
struct ItemForm
{
    vault::ItemType type = vault::ItemType::Login;
    QString name;
    std::map<std::string, QString> values; // one entry per field of the type
    std::vector<vault::CustomField> customFields;
    std::optional<std::string> folderId;
    bool isFavorite = false;
    vault::ItemPayload payload;

    static ItemForm blank(vault::ItemType type, const std::optional<std::string>& folderId);
    // Nothing for an item of an unknown type, which cannot be edited.
    static std::optional<ItemForm> fromItem(const VaultItem& item);

    QString value(const std::string& key) const;
    vault::ItemPayload toPayload() const;
};

} // namespace qh::client
