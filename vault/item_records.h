#pragma once

#include "vault/json_text.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qh::client {

// An item as the server stores it: clear metadata plus the encrypted payload.
struct ItemRecord
{
    std::string id;
    std::int32_t type = 0;
    std::string encryptedPayloadBase64;
    std::string payloadNonceBase64;
    std::int32_t version = 0;
    std::optional<std::string> folderId;
    bool isFavorite = false;
    std::optional<std::string> lastUsedAt;
    std::optional<std::string> createdAt;
    std::optional<std::string> updatedAt;
};

struct FolderRecord
{
    std::string id;
    std::string encryptedNameBase64;
    std::string nameNonceBase64;
    std::optional<std::string> parentFolderId;
    std::int32_t sortOrder = 0;
};

// Both throw the JSON library's exception when a required key is missing or mistyped;
// optional keys of the wrong type read as absent.
ItemRecord readItemRecord(const vault::OrderedJson& object);
FolderRecord readFolderRecord(const vault::OrderedJson& object);

// Request bodies, members in the order the server documents them.
vault::OrderedJson newItemBody(std::int32_t type, const std::string& encryptedPayloadBase64,
                               const std::string& payloadNonceBase64, const std::optional<std::string>& folderId,
                               bool isFavorite);
vault::OrderedJson changedItemBody(const std::string& encryptedPayloadBase64, const std::string& payloadNonceBase64,
                                   std::int32_t expectedVersion, const std::optional<std::string>& folderId,
                                   bool isFavorite);
vault::OrderedJson folderBody(const std::string& encryptedNameBase64, const std::string& nameNonceBase64,
                              const std::optional<std::string>& parentFolderId, std::int32_t sortOrder);

} // namespace qh::client
