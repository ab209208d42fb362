#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace qh::server {

// One committed change of an item or folder, for the hub to announce to the account's other
// connections. originSession is the key of the vault session that made it.
struct VaultChange
{
    enum class Kind {
        Item,
        Folder,
    };

    Kind kind = Kind::Item;
    QString accountId;
    QString originSession;
    QString id;
    QString action; // "created", "updated" or "deleted"
    std::optional<int> version;
};

using VaultChangeSink = std::function<void(const VaultChange&)>;

} // namespace qh::server
