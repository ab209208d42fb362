#include "client/security/watchtower_scan.h"

#include "client/access/http_transport.h"
#include "client/security/breach_range.h"
#include "client/security/strength.h"
#include "client/sync/vault_session.h"
#include "client/sync/vault_store.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace qh::client {

namespace {
// A padded answer is about 40 KB; anything near this is not a range answer.
constexpr qint64 maxRangeAnswerBytes = 1024 * 1024;
} // namespace

WatchtowerScan::WatchtowerScan(VaultStore& store, VaultSession& session, HttpTransport& transport, QString rangeUrl,
                               QString strengthScript, QObject* parent)
    : QObject(parent)
    , store(store)
    , session(session)
    , transport(transport)
    , rangeUrl(std::move(rangeUrl))
    , breachSite(QUrl(this->rangeUrl).host())
    , strengthScript(strengthScript.isEmpty() ? Strength::defaultScriptPath : std::move(strengthScript))
{
    connect(&store, &VaultStore::changed, this, [this] {
        // A lock clears the keys before it empties the store.
        if (!this->session.hasKeys()) {
            reset();
            return;
        }
        // The run is still reading the items that just changed: it starts over on the new ones.
        if (isRunning && run && run->collecting()) {
            runWith();
        }
    });
}

WatchtowerScan::~WatchtowerScan()
{
    // The run holds a reference to the front: it goes first.
    run.reset();
}

bool WatchtowerScan::sameItems(const ItemVersions& versions) const
{
    const std::vector<VaultItem>& items = store.items();
    return versions.size() == items.size() && std::all_of(items.begin(), items.end(), [&](const VaultItem& item) {
               const auto known = versions.find(item.id);
               return known != versions.end() && known->second == item.version;
           });
}

void WatchtowerScan::scan(bool force)
{
    if (!session.hasKeys() || store.importing()) {
        return;
    }
    if (isRunning) {
        // A run still reading the items starts over on every change of them.
        if (force || (!run->collecting() && !sameItems(run->itemsRead()))) {
            rescan = true;
        }
        return;
    }
    if (!force && latest && sameItems(reportItems)) {
        return;
    }
    isRunning = true;
    rescan = false;
    done = 0;
    total = 0;
    emit progressChanged();
    runWith();
}

void WatchtowerScan::runWith()
{
    if (!run) {
        strength = std::make_unique<Strength>(strengthScript);
        run = std::make_unique<WatchtowerRun>(*strength, breachSite, &verdicts);
        connect(strength.get(), &Strength::measured, run.get(), &WatchtowerRun::onMeasured);
    }
    run->start(
        store.items(), QDateTime::currentDateTimeUtc(),
        [this](const QString& password, WatchtowerRun::BreachCompletion completion) {
            checkBreach(password, std::move(completion));
        },
        [this](int doneCount, int totalCount) { setProgress(doneCount, totalCount); },
        [this](watchtower::Report finished, ItemVersions versions) {
            isRunning = false;
            latest = std::move(finished);
            reportItems = std::move(versions);
            emit reportChanged();
            if (rescan) {
                scan(true);
            }
        });
}

void WatchtowerScan::setProgress(int doneCount, int totalCount)
{
    done = doneCount;
    total = totalCount;
    emit progressChanged();
}

void WatchtowerScan::checkBreach(const QString& password, WatchtowerRun::BreachCompletion completion)
{
    const watchtower::RangeKey key = watchtower::rangeKeyFor(password);
    if (const auto cached = cache.find(key.prefix); cached != cache.end()) {
        completion(watchtower::parseRange(cached->second, key.suffix));
        return;
    }
    if (rangeUrl.isEmpty()) {
        completion(std::nullopt);
        return;
    }
    auto& waiting = asked[key.prefix];
    waiting.push_back(Lookup{key.suffix, std::move(completion)});
    if (waiting.size() > 1) {
        return;
    }
    HttpRequest request;
    request.method = "GET";
    request.url = rangeUrl + key.prefix;
    request.headers = {{"Add-Padding", "true"}, {"User-Agent", "Tarnwick-Passwords-Desktop"}};
    request.maxResponseBytes = maxRangeAnswerBytes;
    transport.send(std::move(request), [scan = QPointer<WatchtowerScan>(this), started = generation,
                                        prefix = key.prefix](HttpResponse response) {
        if (!scan || scan->generation != started) {
            return;
        }
        if (response.status >= 200 && response.status <= 299) {
            scan->cache[prefix] = response.body;
            scan->answerLookups(prefix, response.body);
        } else {
            scan->answerLookups(prefix, std::nullopt); // not cached: the next scan asks again
        }
    });
}

void WatchtowerScan::answerLookups(const QString& prefix, const std::optional<QByteArray>& body)
{
    const auto waiting = asked.find(prefix);
    if (waiting == asked.end()) {
        return;
    }
    // Taken out first: an answer may finish the run, and the next run may ask again.
    const std::vector<Lookup> lookups = std::move(waiting->second);
    asked.erase(waiting);
    for (const Lookup& lookup : lookups) {
        lookup.completion(body ? std::optional<watchtower::Breach>(watchtower::parseRange(*body, lookup.suffix))
                               : std::nullopt);
    }
}

void WatchtowerScan::reset()
{
    ++generation;
    const bool wasRunning = isRunning;
    if (run) {
        run->cancel();
    }
    if (strength) {
        strength->forget();
    }
    cache.clear();
    asked.clear();
    verdicts.forget();
    reportItems.clear();
    const bool dropped = latest.has_value();
    latest.reset();
    isRunning = false;
    rescan = false;
    done = 0;
    total = 0;
    if (dropped || wasRunning) {
        emit reportChanged();
    }
}

} // namespace qh::client
