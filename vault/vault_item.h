#pragma once

#include "vault/item_payload.h"

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>

namespace qh::client {

// A decrypted item as the store holds it.
struct VaultItem
{
    std::string id;
    std::int32_t type = 0; // an ItemType value, or whatever else the server sent
    vault::ItemPayload payload;
    std::int32_t version = 0; // echoed as the expected version on change
    std::optional<std::string> folderId;
    bool isFavorite = false;
    std::optional<QDateTime> lastUsedAt;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
};

} // namespace qh::client
