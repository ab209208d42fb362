#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace qh::client {

// A decrypted folder. This client creates only top-level folders and keeps a received parent.
struct Folder
{
    std::string id;
    QString name;
    std::optional<std::string> parentFolderId;
    std::int32_t sortOrder = 0;
};

} // namespace qh::client
