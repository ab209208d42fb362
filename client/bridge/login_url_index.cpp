#include "client/bridge/login_url_index.h"

#include "client/items/url_match.h"
#include "vault/item_type.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <utility>

namespace qh::client {

namespace {

QStringList hostLabels(const QString& host)
{
    return host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
}

// Hosts that match as exact, subdomain or fuzzy share their base domain, except that a one-label
// host is a suffix of every host ending in that label: it is filed under the label itself.
QString bucketKey(const QString& host)
{
    const QStringList labels = hostLabels(host);
    if (labels.size() >= 2) {
        return baseDomain(host);
    }
    return labels.isEmpty() ? QString() : labels.first();
}

// The address text as stored, without a copy: this runs for every login of the vault.
const std::string& urlOf(const VaultItem& item)
{
    static const std::string none;
    const auto& json = item.payload.json();
    const auto url = json.find("url");
    return url != json.end() && url->is_string() ? url->get_ref<const std::string&>() : none;
}

} // namespace

// Parses the logins' addresses of a snapshot while the store still decrypts on its pool thread.
class LoginUrlIndex::Preparer : public VaultStore::SnapshotObserver
{
public:
    void prepare(const std::vector<VaultItem>& items) override
    {
        std::unordered_map<std::string, Entry> parsed;
        parsed.reserve(items.size());
        for (const VaultItem& item : items) {
            if (item.type == std::int32_t(vault::ItemType::Login)) {
                parsed.emplace(item.id, LoginUrlIndex::parse(urlOf(item)));
            }
        }
        const std::lock_guard lock(mutex);
        ready = std::move(parsed);
    }

    std::unordered_map<std::string, Entry> take()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(ready, {});
    }

private:
    std::mutex mutex;
    std::unordered_map<std::string, Entry> ready;
};

LoginUrlIndex::LoginUrlIndex()
    : preparer(std::make_shared<Preparer>())
{}

LoginUrlIndex::~LoginUrlIndex() = default;

std::shared_ptr<VaultStore::SnapshotObserver> LoginUrlIndex::snapshotObserver() const
{
    return preparer;
}

LoginUrlIndex::Entry LoginUrlIndex::parse(const std::string& urlText)
{
    Entry entry;
    entry.parsed = true;
    entry.urlText = urlText;
    if (const auto normalized = normalizeUrl(QString::fromStdString(urlText))) {
        const QString host = normalized->host(QUrl::FullyDecoded).toLower();
        entry.hasHost = !host.isEmpty();
        entry.key = bucketKey(host);
    }
    return entry;
}

int LoginUrlIndex::bucketFor(const QString& key)
{
    if (key.isEmpty()) {
        return noBucket;
    }
    const auto [found, added] = bucketIds.try_emplace(key, int(buckets.size()));
    if (added) {
        buckets.emplace_back();
    }
    return found->second;
}

void LoginUrlIndex::clear()
{
    preparer->take();
    entries.clear();
    bucketIds.clear();
    buckets.clear();
    unbucketed.clear();
    dirty = true;
}

std::vector<std::size_t> LoginUrlIndex::candidates(const std::vector<VaultItem>& items, const QString& pageHost)
{
    if (dirty) {
        refresh(items);
    }
    std::vector<std::size_t> found;
    const QStringList labels = hostLabels(pageHost);
    if (labels.size() < 2) {
        // No base domain (a one-label host, an IPv6 address): every login is compared.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].type == std::int32_t(vault::ItemType::Login)) {
                found.push_back(i);
            }
        }
        return found;
    }
    for (const QString& key : {baseDomain(pageHost), labels.last()}) {
        if (const auto bucket = bucketIds.find(key); bucket != bucketIds.end()) {
            const std::vector<std::size_t>& positions = buckets[std::size_t(bucket->second)];
            found.insert(found.end(), positions.begin(), positions.end());
        }
    }
    found.insert(found.end(), unbucketed.begin(), unbucketed.end());
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

void LoginUrlIndex::refresh(const std::vector<VaultItem>& items)
{
    std::unordered_map<std::string, Entry> prepared = preparer->take();
    if (entries.empty()) {
        entries.swap(prepared); // the first snapshot after unlocking: all of it parsed on the pool
    }
    const std::uint32_t pass = ++refreshes;
    for (std::vector<std::size_t>& positions : buckets) {
        positions.clear();
    }
    unbucketed.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const VaultItem& item = items[i];
        if (item.type != std::int32_t(vault::ItemType::Login)) {
            continue;
        }
        const std::string& text = urlOf(item);
        // Updated in place: a large vault whose logins did not change costs no allocation here.
        Entry& entry = entries[item.id];
        if (!entry.parsed || entry.urlText != text) {
            const auto early = prepared.find(item.id);
            entry = early != prepared.end() && early->second.urlText == text ? std::move(early->second) : parse(text);
        }
        entry.pass = pass;
        if (entry.bucket == unfiled) {
            entry.bucket = bucketFor(entry.key);
        }
        if (entry.bucket != noBucket) {
            buckets[std::size_t(entry.bucket)].push_back(i);
        } else if (entry.hasHost) {
            unbucketed.push_back(i);
        }
    }
    std::erase_if(entries, [pass](const auto& entry) { return entry.second.pass != pass; });
    dirty = false;
}

} // namespace qh::client
