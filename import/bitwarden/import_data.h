#pragma once

#include "vault/item_payload.h"
#include "vault/item_type.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qh::client {

// One item of an export, already in this vault's item model.
struct ImportItem
{
    vault::ItemPayload payload;
    vault::ItemType type = vault::ItemType::Login;
    std::optional<QString> folder; // the folder's name exactly as exported
    bool favorite = false;
};

// What an export holds that this vault can take, and what it leaves behind.
struct ImportData
{
    std::vector<ImportItem> items; // in export order
    QStringList folderNames;       // distinct names the items use, in order of first use
    std::int32_t logins = 0;
    std::int32_t notes = 0;
    std::int32_t cards = 0;
    std::int32_t identities = 0;
    std::int32_t unsupported = 0; // entries skipped
    std::int32_t extraUris = 0;   // web addresses dropped: a login keeps only its first
};

} // namespace qh::client
