#include "ui/vault/item_filter.h"

#include "vault/item_display.h"

#include <QCollator>

#include <algorithm>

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

ItemFilter::ItemFilter()
    : collator(std::make_unique<QCollator>())
{}

ItemFilter::~ItemFilter() = default;

namespace {

// Beyond this many new titles one sort is cheaper than placing each.
constexpr std::size_t placeOneByOneUpTo = 64;

} // namespace

void ItemFilter::derive(Keys& keys, const client::VaultItem& item) const
{
    const bool login = item.type == std::int32_t(vault::ItemType::Login);
    keys.version = item.version;
    keys.name = QString::fromStdString(item.payload.name()).toLower();
    keys.username = login ? lowered(item.payload.string("username")) : QString();
    keys.url = login ? lowered(item.payload.string("url")) : QString();
    keys.titleKey = collator->sortKey(client::itemTitle(item));
}

// A store change usually touches one item: its keys are derived again and its title moved to
// its new place; every other item keeps what it had.
void ItemFilter::update(const std::vector<client::VaultItem>& items)
{
    ++updates;
    entries.clear();
    entries.reserve(items.size());
    std::vector<Keys*> placed;
    for (const client::VaultItem& item : items) {
        auto [at, inserted] = keysById.try_emplace(item.id);
        Keys& keys = at->second;
        // A version names one content of an item.
        if (inserted || keys.version != item.version) {
            if (!inserted) {
                byTitle.erase(std::find(byTitle.begin(), byTitle.end(), &keys));
            }
            derive(keys, item);
            placed.push_back(&keys);
        }
        keys.seen = updates;
        entries.push_back(Entry{&item, &keys});
    }
    const bool removed = keysById.size() != items.size();
    if (removed) {
        std::erase_if(byTitle, [this](const Keys* keys) { return keys->seen != updates; });
        std::erase_if(keysById, [this](const auto& entry) { return entry.second.seen != updates; });
    }
    if (placed.empty() && !removed) {
        return;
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
