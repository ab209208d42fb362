#pragma once

#include "vault/vault_item.h"

#include <QCollatorSortKey>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QCollator;

namespace qh::ui {

// What the list shows: a category, a folder restriction, the search text and the order.
struct ItemQuery
{
    enum Category : int { All = 0, Favorites = 1, Logins = 2, Cards = 3, Notes = 4, Identities = 5 };
    enum FolderMode : int { AnyFolder = 0, NoFolder = 1, InFolder = 2 };
    enum Sort : int { ByName = 0, RecentlyUsed = 1, RecentlyUpdated = 2 };

    int category = All;
    int folderMode = AnyFolder;
    std::string folderId;
    QString search; // as typed
    int sort = ByName;
};

// Picks and orders the store's items for the list. What every keystroke would otherwise redo
// for each item (lower-casing, collation keys) is kept per item version, so typing stays quick
// on large vaults and a change re-derives only the items that changed.
class ItemFilter
{
public:
    ItemFilter();
    ~ItemFilter();
    ItemFilter(const ItemFilter&) = delete;
    ItemFilter& operator=(const ItemFilter&) = delete;

    // After every store change; the items must stay where they are until the next call.
    void update(const std::vector<client::VaultItem>& items);
    std::vector<const client::VaultItem*> apply(const ItemQuery& query) const;

private:
    struct Keys
    {
        std::int32_t version = 0;
        QString name;     // lower-cased
        QString username; // lower-cased; logins only
        QString url;      // lower-cased; logins only
        std::optional<QCollatorSortKey> titleKey;
        int titleRank = 0; // equal titles share a rank; ranks follow the collation order
        std::uint64_t seen = 0;
    };
    struct Entry
    {
        const client::VaultItem* item = nullptr;
        const Keys* keys = nullptr;
    };

    void derive(Keys& keys, const client::VaultItem& item) const;
    void rank();

    std::unique_ptr<QCollator> collator;
    std::vector<Entry> entries; // store order
    std::unordered_map<std::string, Keys> keysById;
    std::vector<Keys*> byTitle; // every item's keys in collation order
    std::uint64_t updates = 0;
};

} // namespace qh::ui
