/*
 * Tests how VaultEventQueue orders and merges events, against hooks that log each store request in
 * done and park fetch and folder-read completions in inFlight. While a request is parked, later
 * events wait and merge; answerAll releases completions one by one, letting the queue apply what
 * was merged meanwhile. init resets the held items to i1 at version 5 before each test, which the
 * version rows depend on.
 */
#include "client/sync/vault_event_queue.h"

#include <QTest>

#include <deque>
#include <limits>
#include <map>

using namespace qh::client;

namespace {

// Default for events without a version, the same value the hub reports when a message carries
// none.
constexpr std::int32_t unknownVersion = std::numeric_limits<std::int32_t>::max();

VaultEvent itemEvent(const std::string& id, const std::string& action, std::int32_t version = unknownVersion)
{
    return VaultEvent{VaultEvent::Kind::Item, action, id, version};
}

VaultEvent folderEvent(const std::string& id, const std::string& action)
{
    return VaultEvent{VaultEvent::Kind::Folder, action, id, unknownVersion};
}

} // namespace

// Lets QTest keep a vector of events in a data column.
Q_DECLARE_METATYPE(std::vector<VaultEvent>)

// The queue against a store that only writes down what it is asked to do, and answers requests
// when the test says so.
class TestVaultEventQueue : public QObject
{
    Q_OBJECT

private:
    // The store's items and their versions: heldVersion reads it and removeItem erases from it.
    std::map<std::string, std::int32_t> heldItems;
    bool open = true;
    QStringList done;
    // Parked completions, in the order their requests were made.
    std::deque<std::function<void()>> inFlight;

    VaultEventQueue makeQueue()
    {
        VaultEventQueue::Hooks hooks;
        hooks.open = [this] { return open; };
        // nullopt tells the queue the item is not held.
        hooks.heldVersion = [this](const std::string& id) -> std::optional<std::int32_t> {
            const auto held = heldItems.find(id);
            return held == heldItems.end() ? std::nullopt : std::optional<std::int32_t>(held->second);
        };
        hooks.removeItem = [this](const std::string& id) {
            heldItems.erase(id);
            done << "remove " + QString::fromStdString(id);
        };
        // The completion is parked instead of called, so the fetch stays in flight until
        // answerAll.
        hooks.fetchItem = [this](const std::string& id, std::function<void()> then) {
            done << "fetch " + QString::fromStdString(id);
            inFlight.push_back(std::move(then));
        };
        hooks.removeFolder = [this](const std::string& id) { done << "remove folder " + QString::fromStdString(id); };
        hooks.rereadFolders = [this](std::function<void()> then) {
            done << "read folders";
            inFlight.push_back(std::move(then));
        };
        return VaultEventQueue(std::move(hooks));
    }

    void answerAll()
    {
        while (!inFlight.empty()) {
            // Moved out and popped before the call, since a completion may make the queue issue
            // its next request, which pushes onto inFlight; the loop answers that too, until
            // nothing is parked.
            const auto then = std::move(inFlight.front());
            inFlight.pop_front();
            then();
        }
    }

private slots:
    void init()
    {
        // i1 held at version 5: rows with versions 4 or 5 fetch nothing, while 7 or 9 count as
        // newer.
        heldItems = {{"i1", 5}};
        open = true;
        done.clear();
        inFlight.clear();
    }

    // The burst arrives while the fetch of "busy" is in flight; what the store is then asked to do.
    void aBurstMerges_data()
    {
        QTest::addColumn<std::vector<VaultEvent>>("burst");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("changes of one item fetch it once")
            << std::vector{itemEvent("i2", "updated"), itemEvent("i2", "updated")} << QStringList{"fetch i2"};
        // 7 then 4: the merge keeps 7, newer than the held 5, so i1 is fetched once.
        QTest::newRow("a later, lower version does not hide a newer one")
            << std::vector{itemEvent("i1", "updated", 7), itemEvent("i1", "updated", 4)} << QStringList{"fetch i1"};
        QTest::newRow("an earlier, lower version does not hide a newer one")
            << std::vector{itemEvent("i1", "updated", 4), itemEvent("i1", "updated", 7)} << QStringList{"fetch i1"};
        QTest::newRow("versions no newer than the held one fetch nothing")
            << std::vector{itemEvent("i1", "updated", 4), itemEvent("i1", "updated", 5)} << QStringList{};
        QTest::newRow("a deletion wins over the change before it")
            << std::vector{itemEvent("i1", "updated", 9), itemEvent("i1", "deleted", 9)} << QStringList{"remove i1"};
        // Deletion at 6, then a change at 5: the item is removed, and still fetched because the
        // change came after the deletion.
        QTest::newRow("a change after a deletion drops the item, then fetches it")
            << std::vector{itemEvent("i1", "deleted", 6), itemEvent("i1", "updated", 5)}
            << QStringList{"remove i1", "fetch i1"};
        QTest::newRow("deleting an item not held does nothing")
            << std::vector{itemEvent("i9", "deleted", 1)} << QStringList{};
        QTest::newRow("an item keeps the place of its first event")
            << std::vector{itemEvent("i2", "updated"), itemEvent("i3", "updated"), itemEvent("i2", "updated")}
            << QStringList{"fetch i2", "fetch i3"};
        // f1, i2, f3: the single folder read takes f3's place, after the i2 fetch.
        QTest::newRow("folders are read once, in the place of the last change")
            << std::vector{folderEvent("f1", "updated"), itemEvent("i2", "updated"), folderEvent("f3", "updated")}
            << QStringList{"fetch i2", "read folders"};
        // The two f2 deletions are not merged and keep places 2 and 4, while the two f1 updates
        // become one read at place 3, between them.
        QTest::newRow("folder deletions keep their place")
            << std::vector{folderEvent("f1", "updated"), folderEvent("f2", "deleted"), folderEvent("f1", "updated"),
                           folderEvent("f2", "deleted")}
            << QStringList{"remove folder f2", "read folders", "remove folder f2"};
    }

    void aBurstMerges()
    {
        QFETCH(std::vector<VaultEvent>, burst);
        QFETCH(QStringList, expected);
        VaultEventQueue queue = makeQueue();
        // busy is not held, so it is fetched and its completion stays parked while the burst is
        // added.
        queue.add(itemEvent("busy", "updated"));
        for (const VaultEvent& event : burst) {
            queue.add(event);
        }
        QCOMPARE(done, QStringList{"fetch busy"}); // nothing overtakes the event being applied
        done.clear();
        answerAll();
        QCOMPARE(done, expected);
    }

    // A lock clears the queue while a fetch is in flight: its late answer applies nothing, and the
    // next vault's events are applied at once.
    void clearingDropsWhatWaits()
    {
        VaultEventQueue queue = makeQueue();
        queue.add(itemEvent("busy", "updated"));
        queue.add(itemEvent("i2", "updated"));
        // Cleared while busy's fetch is parked, so i2 is dropped before it is ever asked for.
        queue.clear();
        answerAll();
        QCOMPARE(done, QStringList{"fetch busy"});
        // Nothing is parked now, so i3 is fetched at once, without answerAll.
        queue.add(itemEvent("i3", "updated"));
        QCOMPARE(done, (QStringList{"fetch busy", "fetch i3"}));
    }
};

QTEST_GUILESS_MAIN(TestVaultEventQueue)
#include "tst_vault_event_queue.moc"
