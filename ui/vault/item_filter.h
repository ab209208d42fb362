#pragma once

#include "client/sync/vault_store.h"
#include "vault/vault_item.h"

#include <QCollatorSortKey>
#include <QDateTime>
#include <QString>

#include <array>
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

    // Lets the store's snapshots derive the keys of new items on its pool thread, so that an unlock
    // or a sync of many new items does not derive them on the GUI thread in update().
    void follow(client::VaultStore& store);
    // What follow() hands the store.
    std::shared_ptr<client::VaultStore::SnapshotObserver> snapshotObserver() const;
    // After every store change; the items must stay where they are until the next call.
    void update(const std::vector<client::VaultItem>& items);
    std::vector<const client::VaultItem*> apply(const ItemQuery& query) const;

private:
    struct Keys
    {
        std::int32_t version = 0;
        // Lower-cased name, user name and address (logins only), a separator after each of the first two.
        QString searched;
        qsizetype nameLength = 0;
        qsizetype usernameLength = 0;
        std::optional<QCollatorSortKey> titleKey;
        int titleRank = 0; // equal titles share a rank; ranks follow the collation order
        std::uint64_t seen = 0;
        std::uint64_t derivedIn = 0; // the update that derived them
    };
    class Preparer;
    struct Entry
    {
        const client::VaultItem* item = nullptr;
        const Keys* keys = nullptr;
    };

    // Every entry in one of the list's orders, as indices into `entries`, and where each entry stands.
    struct Order
    {
        std::uint64_t builtIn = 0; // the update it follows
        std::vector<std::uint32_t> positions;
        std::vector<std::uint32_t> placeOf;
    };
    // The searched keys of every entry in store order, side by side: a pass over them reads memory
    // in sequence instead of visiting each item's strings where they happen to lie.
    struct Haystack
    {
        std::uint64_t builtIn = 0;
        std::vector<char16_t> text;
        std::vector<std::uint32_t> starts; // entry i is text[starts[i], starts[i + 1])
    };
    // What one search text kept, in store order. Each link's text contains the one before, so it
    // kept a subset of what that one kept: a longer text narrows the last result instead of
    // searching every item again, and deleting back finds a result already made.
    struct Narrowed
    {
        QString needle;
        std::vector<std::uint32_t> kept;
    };
    struct Scope
    {
        std::uint64_t update = 0;
        int category = ItemQuery::All;
        int folderMode = ItemQuery::AnyFolder;
        std::string folderId;
        bool operator==(const Scope&) const = default;
    };

    static void derive(Keys& keys, const client::VaultItem& item, const QCollator& collator);
    void rank();
    const Order& orderedBy(int order) const;
    const Haystack& haystack() const;
    const std::vector<std::uint32_t>& kept(const ItemQuery& query, const QString& needle) const;

    std::unique_ptr<QCollator> collator;
    std::shared_ptr<Preparer> preparer;
    std::vector<Entry> entries; // store order
    std::unordered_map<std::string, Keys> keysById;
    std::vector<Keys*> byTitle; // every item's keys in collation order
    std::uint64_t updates = 0;
    // Derived from the above on demand; apply() stays const for its callers.
    mutable std::array<Order, 3> orders;
    mutable Haystack searched;
    mutable Scope chainScope;
    mutable std::vector<Narrowed> chain;
};

} // namespace qh::ui
