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

void ItemFilter::update(const std::vector<client::VaultItem>& items)
{
    std::unordered_map<std::string, std::shared_ptr<const Keys>> next;
    next.reserve(items.size());
    entries.clear();
    entries.reserve(items.size());
    for (const client::VaultItem& item : items) {
        std::shared_ptr<const Keys> keys;
        // A version names one content of an item, so its keys can be reused.
        if (const auto known = keysById.find(item.id);
            known != keysById.end() && known->second->version == item.version) {
            keys = known->second;
        } else {
            const bool login = item.type == std::int32_t(vault::ItemType::Login);
            keys = std::make_shared<const Keys>(Keys{
                item.version, QString::fromStdString(item.payload.name()).toLower(),
                login ? lowered(item.payload.string("username")) : QString(),
                login ? lowered(item.payload.string("url")) : QString(), collator->sortKey(client::itemTitle(item))});
        }
        next.emplace(item.id, keys);
        entries.push_back(Entry{&item, std::move(keys)});
    }
    keysById = std::move(next);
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

    const auto byTitle = [](const Entry* a, const Entry* b) {
        return a->keys->titleKey.compare(b->keys->titleKey) < 0;
    };
    if (query.sort == ItemQuery::ByName) {
        std::stable_sort(kept.begin(), kept.end(), byTitle);
    } else {
        const bool used = query.sort == ItemQuery::RecentlyUsed;
        std::stable_sort(kept.begin(), kept.end(), [&](const Entry* a, const Entry* b) {
            const qint64 left = timeValue(used ? a->item->lastUsedAt : a->item->updatedAt);
            const qint64 right = timeValue(used ? b->item->lastUsedAt : b->item->updatedAt);
            if (left != right) {
                return left > right;
            }
            return byTitle(a, b);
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
