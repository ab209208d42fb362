#include "ui/vault/item_filter.h"

#include "vault/item_display.h"

#include <QCollator>

#include <algorithm>
#include <mutex>

namespace qh::ui {

namespace {

bool inCategory(const client::VaultItem& item, int category)
{
    switch (category) {
    case ItemQuery::All:
        return true;
    case ItemQuery::Favorites:
        return item.isFavorite;
    case ItemQuery::Logins:
    case ItemQuery::Cards:
    case ItemQuery::Notes:
    case ItemQuery::Identities:
        return item.type == category - ItemQuery::Logins;
    default:
        return false;
    }
}

bool inFolder(const client::VaultItem& item, const ItemQuery& query)
{
    switch (query.folderMode) {
    case ItemQuery::NoFolder:
        return !item.folderId.has_value();
    case ItemQuery::InFolder:
        return item.folderId == query.folderId;
    default:
        return true;
    }
}

QString lowered(const std::optional<std::string>& text)
{
    return text ? QString::fromStdString(*text).toLower() : QString();
}

// No time sorts after every time.
qint64 timeValue(const std::optional<QDateTime>& time)
{
    return time && time->isValid() ? time->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

} // namespace

// Derives keys off the GUI thread for items whose version it has not derived before; update()
// takes them when the version still matches and derives anything else itself.
class ItemFilter::Preparer : public client::VaultStore::SnapshotObserver
{
public:
    explicit Preparer(QLocale collation)
        : locale(std::move(collation))
    {}

    void prepare(const std::vector<client::VaultItem>& items) override
    {
        const std::lock_guard deriving(derivingMutex); // one snapshot at a time keeps `versions` whole
        dropForgotten();
        const QCollator collator(locale); // collators are not shared across threads
        std::unordered_map<std::string, std::int32_t> snapshotVersions;
        snapshotVersions.reserve(items.size());
        std::unordered_map<std::string, Keys> derived;
        for (const client::VaultItem& item : items) {
            snapshotVersions.emplace(item.id, item.version);
            if (const auto known = versions.find(item.id); known != versions.end() && known->second == item.version) {
                continue;
            }
            derive(derived[item.id], item, collator);
        }
        versions = std::move(snapshotVersions);
        {
            const std::lock_guard lock(readyMutex);
            for (auto& [id, keys] : derived) {
                ready.insert_or_assign(id, std::move(keys));
            }
        }
        dropForgotten(); // what the filter let go of meanwhile
    }

    std::unordered_map<std::string, Keys> take()
    {
        const std::lock_guard lock(readyMutex);
        return std::exchange(ready, {});
    }

    // The filter let go of these keys: derive them again when they come back. Never waits for a
    // snapshot being prepared.
    void forget(std::vector<std::string> ids, bool everything)
    {
        const std::lock_guard lock(readyMutex);
        forgetEverything = forgetEverything || everything;
        forgotten.insert(forgotten.end(), std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
    }

private:
    // Under derivingMutex.
    void dropForgotten()
    {
        std::vector<std::string> ids;
        bool everything = false;
        {
            const std::lock_guard lock(readyMutex);
            ids = std::exchange(forgotten, {});
            everything = std::exchange(forgetEverything, false);
        }
        if (everything) {
            versions.clear();
        }
        for (const std::string& id : ids) {
            versions.erase(id);
        }
    }

    const QLocale locale;
    std::mutex derivingMutex;
    std::unordered_map<std::string, std::int32_t> versions; // of the last snapshot, derived here or before
    std::mutex readyMutex;                                   // guards what follows
    std::unordered_map<std::string, Keys> ready;
    std::vector<std::string> forgotten;
    bool forgetEverything = false;
};

ItemFilter::ItemFilter()
    : collator(std::make_unique<QCollator>())
    , preparer(std::make_shared<Preparer>(collator->locale()))
{}

void ItemFilter::follow(client::VaultStore& store)
{
    store.observeSnapshots(snapshotObserver());
}

std::shared_ptr<client::VaultStore::SnapshotObserver> ItemFilter::snapshotObserver() const
{
    return preparer;
}

ItemFilter::~ItemFilter() = default;

namespace {

// Beyond this many new titles one sort is cheaper than placing each.
constexpr std::size_t placeOneByOneUpTo = 64;

} // namespace

void ItemFilter::derive(Keys& keys, const client::VaultItem& item, const QCollator& collator)
{
    const bool login = item.type == std::int32_t(vault::ItemType::Login);
    keys.version = item.version;
    keys.name = QString::fromStdString(item.payload.name()).toLower();
    keys.username = login ? lowered(item.payload.string("username")) : QString();
    keys.url = login ? lowered(item.payload.string("url")) : QString();
    keys.titleKey = collator.sortKey(client::itemTitle(item));
}

// A store change usually touches one item: its keys are derived again and its title moved to
// its new place; every other item keeps what it had.
void ItemFilter::update(const std::vector<client::VaultItem>& items)
{
    ++updates;
    std::unordered_map<std::string, Keys> prepared = preparer->take();
    entries.clear();
    entries.reserve(items.size());
    std::vector<Keys*> placed;
    for (const client::VaultItem& item : items) {
        auto [at, inserted] = keysById.try_emplace(item.id);
        Keys& keys = at->second;
        // A version names one content of an item.
        if (inserted || keys.version != item.version) {
            const auto ready = prepared.find(item.id);
            if (ready != prepared.end() && ready->second.version == item.version) {
                keys = std::move(ready->second);
            } else {
                derive(keys, item, *collator);
            }
            keys.derivedIn = updates;
            placed.push_back(&keys);
        }
        keys.seen = updates;
        entries.push_back(Entry{&item, &keys});
    }
    const bool removed = keysById.size() != items.size();
    if (placed.empty() && !removed) {
        return;
    }
    // Gone items leave, and items derived again leave their old place: one pass, not one per item.
    std::erase_if(byTitle, [this](const Keys* keys) { return keys->seen != updates || keys->derivedIn == updates; });
    if (removed) {
        std::vector<std::string> gone;
        std::erase_if(keysById, [this, &gone, everything = items.empty()](const auto& entry) {
            if (entry.second.seen == updates) {
                return false;
            }
            if (!everything) {
                gone.push_back(entry.first);
            }
            return true;
        });
        preparer->forget(std::move(gone), items.empty());
    }
    const auto titleBefore = [](const Keys* a, const Keys* b) { return a->titleKey->compare(*b->titleKey) < 0; };
    if (placed.size() <= placeOneByOneUpTo) {
        for (Keys* keys : placed) {
            byTitle.insert(std::upper_bound(byTitle.begin(), byTitle.end(), keys, titleBefore), keys);
        }
    } else {
        byTitle.insert(byTitle.end(), placed.begin(), placed.end());
        std::sort(byTitle.begin(), byTitle.end(), titleBefore);
    }
    rank();
}

void ItemFilter::rank()
{
    int next = 0;
    const Keys* previous = nullptr;
    for (Keys* keys : byTitle) {
        if (previous && previous->titleKey->compare(*keys->titleKey) != 0) {
            ++next;
        }
        keys->titleRank = next;
        previous = keys;
    }
}

std::vector<const client::VaultItem*> ItemFilter::apply(const ItemQuery& query) const
{
    const QString needle = query.search.trimmed().toLower();
    std::vector<const Entry*> kept;
    for (const Entry& entry : entries) {
        const client::VaultItem& item = *entry.item;
        if (!inCategory(item, query.category) || !inFolder(item, query)) {
            continue;
        }
        if (!needle.isEmpty() && !entry.keys->name.contains(needle) && !entry.keys->username.contains(needle) &&
            !entry.keys->url.contains(needle)) {
            continue;
        }
        kept.push_back(&entry);
    }

    // Ranks order as the collation keys do, equal titles alike: sorting by rank is sorting by title.
    const auto titleOrder = [](const Entry* a, const Entry* b) { return a->keys->titleRank < b->keys->titleRank; };
    if (query.sort == ItemQuery::ByName) {
        std::stable_sort(kept.begin(), kept.end(), titleOrder);
    } else {
        const bool used = query.sort == ItemQuery::RecentlyUsed;
        std::stable_sort(kept.begin(), kept.end(), [&](const Entry* a, const Entry* b) {
            const qint64 left = timeValue(used ? a->item->lastUsedAt : a->item->updatedAt);
            const qint64 right = timeValue(used ? b->item->lastUsedAt : b->item->updatedAt);
            if (left != right) {
                return left > right;
            }
            return titleOrder(a, b);
        });
    }

    std::vector<const client::VaultItem*> result;
    result.reserve(kept.size());
    for (const Entry* entry : kept) {
        result.push_back(entry->item);
    }
    return result;
}

} // namespace qh::ui
