#include "ui/vault/item_filter.h"

#include "vault/item_display.h"

#include <QCollator>

#include <algorithm>
#include <mutex>

namespace qh::ui {

namespace {

// Between the keys of one item: a text without it matches across none of them.
constexpr char16_t keySeparator = u'\0';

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
    const QString name = QString::fromStdString(item.payload.name()).toLower();
    const QString username = login ? lowered(item.payload.string("username")) : QString();
    keys.searched =
        name + keySeparator + username + keySeparator + (login ? lowered(item.payload.string("url")) : QString());
    keys.nameLength = name.size();
    keys.usernameLength = username.size();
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
    haystack(); // on the change, not on the next keystroke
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

namespace {

// Beyond this many links the oldest narrowed ones go; the first (usually the empty text) stays.
constexpr std::size_t chainLength = 16;

} // namespace

// Sorting every item once per update, not the kept ones per keystroke: a stable sort of the kept
// items is the stable sort of all of them with the others left out, as each order breaks its
// last ties by store position.
const ItemFilter::Order& ItemFilter::orderedBy(int order) const
{
    Order& built = orders[std::size_t(order)];
    if (built.builtIn == updates && built.positions.size() == entries.size()) {
        return built;
    }
    const std::size_t count = entries.size();
    std::vector<std::uint32_t>& positions = built.positions;
    positions.resize(count);
    if (order == 0) {
        // Ranks are dense, so a counting sort keeps store order among equal titles in linear time.
        int ranks = 0;
        for (const Entry& entry : entries) {
            ranks = std::max(ranks, entry.keys->titleRank + 1);
        }
        std::vector<std::uint32_t> starts(std::size_t(ranks) + 1, 0);
        for (const Entry& entry : entries) {
            ++starts[std::size_t(entry.keys->titleRank) + 1];
        }
        for (std::size_t rank = 1; rank < starts.size(); ++rank) {
            starts[rank] += starts[rank - 1];
        }
        for (std::size_t i = 0; i < count; ++i) {
            positions[starts[std::size_t(entries[i].keys->titleRank)]++] = std::uint32_t(i);
        }
    } else {
        const bool used = order == 1;
        std::vector<qint64> times(count);
        for (std::size_t i = 0; i < count; ++i) {
            times[i] = timeValue(used ? entries[i].item->lastUsedAt : entries[i].item->updatedAt);
        }
        for (std::size_t i = 0; i < count; ++i) {
            positions[i] = std::uint32_t(i);
        }
        std::sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (times[a] != times[b]) {
                return times[a] > times[b];
            }
            const int left = entries[a].keys->titleRank;
            const int right = entries[b].keys->titleRank;
            return left != right ? left < right : a < b;
        });
    }
    built.placeOf.resize(count);
    for (std::size_t place = 0; place < count; ++place) {
        built.placeOf[positions[place]] = std::uint32_t(place);
    }
    built.builtIn = updates;
    return built;
}

const ItemFilter::Haystack& ItemFilter::haystack() const
{
    if (searched.builtIn == updates && searched.starts.size() == entries.size() + 1) {
        return searched;
    }
    searched.text.clear();
    searched.starts.clear();
    searched.starts.reserve(entries.size() + 1);
    for (const Entry& entry : entries) {
        searched.starts.push_back(std::uint32_t(searched.text.size()));
        const QString& keys = entry.keys->searched;
        searched.text.insert(searched.text.end(), keys.utf16(), keys.utf16() + keys.size());
    }
    searched.starts.push_back(std::uint32_t(searched.text.size()));
    searched.builtIn = updates;
    return searched;
}

const std::vector<std::uint32_t>& ItemFilter::kept(const ItemQuery& query, const QString& needle) const
{
    Scope scope{updates, query.category, query.folderMode, query.folderId};
    if (scope != chainScope) {
        chain.clear();
        chainScope = std::move(scope);
    }
    // The links whose text the new one contains are a prefix of the chain; the last is the narrowest.
    std::size_t links = 0;
    while (links < chain.size() && needle.contains(chain[links].needle)) {
        ++links;
    }
    chain.resize(links);
    if (!chain.empty() && chain.back().needle == needle) {
        return chain.back().kept;
    }
    std::vector<std::uint32_t> kept;
    const auto keepMatching = [&](const auto& positions) {
        if (needle.isEmpty()) {
            kept.assign(positions.begin(), positions.end());
            return;
        }
        const Haystack& keys = haystack();
        const bool acrossKeys = needle.contains(QChar(keySeparator));
        for (const std::uint32_t position : positions) {
            const QStringView text(keys.text.data() + keys.starts[position],
                                   keys.text.data() + keys.starts[position + 1]);
            if (acrossKeys) {
                const Keys& own = *entries[position].keys;
                if (text.first(own.nameLength).contains(needle) ||
                    text.sliced(own.nameLength + 1, own.usernameLength).contains(needle) ||
                    text.sliced(own.nameLength + 1 + own.usernameLength + 1).contains(needle)) {
                    kept.push_back(position);
                }
            } else if (text.contains(needle)) {
                kept.push_back(position);
            }
        }
    };
    if (!chain.empty()) {
        keepMatching(chain.back().kept);
    } else {
        std::vector<std::uint32_t> shown;
        for (std::uint32_t position = 0; position < entries.size(); ++position) {
            const client::VaultItem& item = *entries[position].item;
            if (inCategory(item, query.category) && inFolder(item, query)) {
                shown.push_back(position);
            }
        }
        keepMatching(shown);
    }
    if (chain.size() == chainLength) {
        chain.erase(chain.begin() + 1);
    }
    chain.push_back(Narrowed{needle, std::move(kept)});
    return chain.back().kept;
}

std::vector<const client::VaultItem*> ItemFilter::apply(const ItemQuery& query) const
{
    const std::vector<std::uint32_t>& kept = this->kept(query, query.search.trimmed().toLower());
    const Order& order = orderedBy(query.sort == ItemQuery::ByName ? 0 : query.sort == ItemQuery::RecentlyUsed ? 1 : 2);
    std::vector<const client::VaultItem*> result;
    result.reserve(kept.size());
    if (kept.size() * 8 < entries.size()) {
        // Few kept: order them by their places.
        std::vector<std::uint32_t> places;
        places.reserve(kept.size());
        for (const std::uint32_t position : kept) {
            places.push_back(order.placeOf[position]);
        }
        std::sort(places.begin(), places.end());
        for (const std::uint32_t place : places) {
            result.push_back(entries[order.positions[place]].item);
        }
    } else {
        // Many kept: walk the whole order and take the marked.
        std::vector<bool> marked(entries.size());
        for (const std::uint32_t position : kept) {
            marked[position] = true;
        }
        for (const std::uint32_t position : order.positions) {
            if (marked[position]) {
                result.push_back(entries[position].item);
            }
        }
    }
    return result;
}

} // namespace qh::ui
