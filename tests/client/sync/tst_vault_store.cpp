/*
 * Tests VaultStore against a scripted transport that holds each request until the test answers it.
 * The inherited fixture provides the store, transport, cache, temporary dir, keys and locked flag.
 * setUpStore sets these up before each test and again when a test starts over. Helpers build
 * server JSON by encrypting names with the vault key, and convert compact "id:version:name"
 * strings to server lists and back. serve answers pending requests the way a server holding fixed
 * lists would. The tests cover shared and failed refreshes, hub events and their merging, id
 * encoding in paths, version conflicts, folder deletion, changes made during a refresh, and what
 * reaches the cache file.
 */
#include "client/access/api_client.h"
#include "client/access/token_store.h"
#include "client/sync/vault_cache.h"
#include "client/sync/vault_store.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "support/scripted_transport.h"
#include "support/store_fixture.h"
#include "vault/unlocked_keys.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace qh::client;
using qh::test::ScriptedTransport;
using qh::vault::OrderedJson;

namespace {

// Encrypts text with the vault key. It returns the base64 ciphertext and hands back the nonce
// through the out parameter, the two fields a server record carries.
std::string encrypt(const std::string& text, const qh::vault::UnlockedKeys& keys, std::string& nonce)
{
    const auto envelope = qh::crypto::encryptToBase64(
        qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
        qh::crypto::ByteSpan(keys.vaultKey.data, keys.vaultKey.bytes));
    nonce = envelope.nonce;
    return envelope.ciphertext;
}

} // namespace

class TestVaultStore : public QObject, private qh::test::StoreFixture
{
    Q_OBJECT

private:
    // Builds an item record as the server sends it: type 0, a login payload naming the item and
    // encrypted with the test keys, the given version, folderId null unless a folder is given, and
    // not a favourite.
    OrderedJson item(const std::string& id, int version, const std::string& name,
                     const std::optional<std::string>& folder = std::nullopt)
    {
        std::string nonce;
        const std::string ciphertext = encrypt("{\"v\":1,\"type\":\"login\",\"name\":\"" + name + "\"}", *keys, nonce);
        OrderedJson record{{"id", id},
                           {"type", 0},
                           {"encryptedPayloadBase64", ciphertext},
                           {"payloadNonceBase64", nonce},
                           {"version", version}};
        record["folderId"] = folder ? OrderedJson(*folder) : OrderedJson(nullptr);
        record["isFavorite"] = false;
        return record;
    }

    // Only the folder's name is encrypted; parentFolderId is always null.
    OrderedJson folder(const std::string& id, const std::string& name, int sortOrder)
    {
        std::string nonce;
        const std::string ciphertext = encrypt(name, *keys, nonce);
        return OrderedJson{{"id", id},
                           {"encryptedNameBase64", ciphertext},
                           {"nameNonceBase64", nonce},
                           {"parentFolderId", nullptr},
                           {"sortOrder", sortOrder}};
    }

    static QByteArray text(const OrderedJson& json) { return QByteArray::fromStdString(qh::vault::dumpJson(json)); }

    // Loads a snapshot through a refresh and waits for the pool thread to install it.
    void loadSnapshot(const OrderedJson& items, const OrderedJson& folders)
    {
        // A refresh sends /items first. /folders is answered only after the /items answer,
        // mirroring the order the store asks in.
        bool done = false;
        store->refresh([&done] { done = true; });
        transport->answerUrl("/items", 200, text(items));
        transport->answerUrl("/folders", 200, text(folders));
        // Installing happens after work on the pool thread, so the callback is polled for.
        QTRY_VERIFY(done);
    }

    // Local changes answer the newest request: a refresh may wait on the same path.
    void answerNewest(const QString& suffix, int status, const QByteArray& body = {})
    {
        (void)QTest::qWaitFor([&] { return transport->isPending(suffix); }, 10000);
        // Searches from the back so the most recent matching request is answered, leaving an older
        // refresh request for the same path pending. std::next(it).base() is the forward iterator
        // to the same element, which erase needs.
        for (auto it = transport->pending.rbegin(); it != transport->pending.rend(); ++it) {
            if (it->request.url.endsWith(suffix)) {
                // The entry is moved out and erased before its completion runs, so anything the
                // completion sends goes onto a list that no longer holds it.
                ScriptedTransport::Pending next = std::move(*it);
                transport->pending.erase(std::next(it).base());
                next.completion(qh::client::HttpResponse{status, body, {}});
                return;
            }
        }
        // The wait's result is ignored, and finding no match is reported by this throw instead.
        throw std::logic_error("no pending request for " + suffix.toStdString());
    }

    // "id:version:name" for every item, by id.
    QStringList itemState() const
    {
        QStringList state;
        for (const VaultItem& i : store->items()) {
            state << QString::fromStdString(i.id + ":" + std::to_string(i.version) + ":" + i.payload.name());
        }
        // Sorting makes the comparison independent of the store's order.
        state.sort();
        return state;
    }

    // "id:version:name" for every item, in the store's order.
    QStringList itemsInOrder() const
    {
        QStringList state;
        for (const VaultItem& i : store->items()) {
            state << QString::fromStdString(i.id + ":" + std::to_string(i.version) + ":" + i.payload.name());
        }
        return state;
    }

    // Unlike recordVersions, it keeps the records' own order so the tests can check order.
    static QStringList recordsInOrder(const std::vector<ItemRecord>& records)
    {
        QStringList versions;
        for (const ItemRecord& r : records) {
            versions << QString::fromStdString(r.id + ":" + std::to_string(r.version));
        }
        return versions;
    }

    // "id:version" for the items, and for the records kept for the cache: the two must agree.
    static QStringList versions(const QStringList& items)
    {
        QStringList versions;
        for (const QString& item : items) {
            // Keeps the first two fields, so "i2:2:Renamed" becomes "i2:2" and matches the record
            // form.
            versions << item.section(':', 0, 1);
        }
        return versions;
    }

    static QStringList recordVersions(const std::vector<ItemRecord>& records)
    {
        QStringList versions;
        for (const ItemRecord& r : records) {
            versions << QString::fromStdString(r.id + ":" + std::to_string(r.version));
        }
        // Sorted so it lines up with the sorted itemState.
        versions.sort();
        return versions;
    }

    // "id:name:sortOrder" for every folder, in the store's order.
    QStringList folderState() const
    {
        QStringList state;
        for (const Folder& f : store->folders()) {
            state << QString::fromStdString(f.id) + ":" + f.name + ":" + QString::number(f.sortOrder);
        }
        return state;
    }

    QStringList folderRecordIds() const
    {
        QStringList ids;
        for (const FolderRecord& r : store->folderRecords()) {
            ids << QString::fromStdString(r.id);
        }
        // Sorted, so only the set of ids is compared.
        ids.sort();
        return ids;
    }

    // The inverse of itemState: "i2:3:Server two" becomes item("i2", 3, "Server two") with no
    // folder.
    OrderedJson serverItems(const QStringList& state)
    {
        OrderedJson list = OrderedJson::array();
        for (const QString& entry : state) {
            list.push_back(item(entry.section(':', 0, 0).toStdString(), entry.section(':', 1, 1).toInt(),
                                entry.section(':', 2, 2).toStdString()));
        }
        return list;
    }

    // "f1:Office:0" becomes folder("f1", "Office", 0).
    OrderedJson serverFolders(const QStringList& state)
    {
        OrderedJson list = OrderedJson::array();
        for (const QString& entry : state) {
            list.push_back(folder(entry.section(':', 0, 0).toStdString(), entry.section(':', 1, 1).toStdString(),
                                  entry.section(':', 2, 2).toInt()));
        }
        return list;
    }

    // "item:i1:updated:5" gives Kind::Item, id i1, action updated and version 5. Folder events
    // carry no version and leave the field at its default.
    static VaultEvent eventOf(const QString& text)
    {
        VaultEvent event;
        event.kind = text.section(':', 0, 0) == "item" ? VaultEvent::Kind::Item : VaultEvent::Kind::Folder;
        event.id = text.section(':', 1, 1).toStdString();
        event.action = text.section(':', 2, 2).toStdString();
        if (event.kind == VaultEvent::Kind::Item) {
            event.version = text.section(':', 3, 3).toInt();
        }
        return event;
    }

    // Answers every request as a server holding these items and folders would, until none is left.
    void serve(const QStringList& items, const QStringList& folders)
    {
        // The loop ends only when nothing is pending, so requests sent because of an answer are
        // served too.
        while (!transport->pending.empty()) {
            const QString url = transport->pending.front().request.url;
            // Every folders request gets the whole list, since a folder event rereads all folders.
            if (url.endsWith("/folders")) {
                transport->answer(200, text(serverFolders(folders)));
                continue;
            }
            // The last path segment is the item id, so ".../items/i4" gives "i4".
            const QString id = url.section('/', -1);
            const auto held = std::find_if(items.begin(), items.end(),
                                           [&id](const QString& entry) { return entry.section(':', 0, 0) == id; });
            if (held == items.end()) {
                // Ids the server doesn't hold get a 404 with not_found.
                transport->answer(404, R"({"error":"not_found"})");
            } else {
                transport->answer(200, text(serverItems({*held})[0]));
            }
        }
    }

    // A record with only the account and kdf. Tests that read the cache back save it first.
    void saveCacheHeader()
    {
        CacheRecord header;
        header.accountId = QStringLiteral("acct");
        header.kdf = qh::vault::KdfParams{"argon2id", 3, 65536, 4, "AAECAwQFBgcICQoLDA0ODw=="};
        cache->save(header);
    }

    QByteArray cacheFile() const
    {
        QFile file(dir.filePath(QStringLiteral("vault-cache.json")));
        // Gives an empty array when the file doesn't exist.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::size_t itemsInCacheFile() const
    {
        const QByteArray content = cacheFile();
        // Gives 0 when the file is missing, isn't JSON, or has no items member.
        try {
            return qh::vault::parseJson(content.toStdString()).at("items").size();
        } catch (const std::exception&) {
            return 0;
        }
    }

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    // Each test starts with a new store, so state from one test can't reach the next.
    void init() { setUpStore(); }

    void refreshesShareOneDownloadAndUpdateTheCache()
    {
        CacheRecord header;
        header.accountId = QStringLiteral("acct");
        header.kdf = qh::vault::KdfParams{"argon2id", 3, 65536, 4, "AAECAwQFBgcICQoLDA0ODw=="};
        cache->save(header);

        std::vector<int> order;
        // Three refreshes are requested while one is already running. Only one /items request goes
        // out, and all three callbacks run, in call order, when it ends.
        for (int i = 1; i <= 3; ++i) {
            store->refresh([&order, i] { order.push_back(i); });
        }
        QVERIFY(store->syncing());
        QCOMPARE(transport->countSent("/items"), 1);
        OrderedJson broken = item("i3", 1, "x");
        // Replacing i3's ciphertext makes it undecryptable. It stays among the records but is left
        // out of items and counted as unreadable.
        broken["encryptedPayloadBase64"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
        transport->answerUrl("/items", 200,
                             text(OrderedJson::array({item("i1", 1, "One"), item("i2", 1, "Two"), broken})));
        transport->answerUrl("/folders", 200, text(OrderedJson::array({folder("f1", "Work", 0)})));
        // Decryption runs on the pool, so the callbacks are polled for.
        QTRY_COMPARE(order, std::vector<int>({1, 2, 3}));

        QCOMPARE(store->items().size(), 2u);
        QCOMPARE(store->itemRecords().size(), 3u);
        QCOMPARE(store->unreadableCount(), 1);
        QCOMPARE(store->folders().front().name, QStringLiteral("Work"));
        QVERIFY(!store->syncing() && !store->offline() && store->lastSyncedAt());
        const auto cached = cache->load(QStringLiteral("acct"));
        QCOMPARE(cached->items.size(), 3u); // the undecryptable record is kept for later
        QVERIFY(cached->syncedAt);
    }

    // Each row is the /folders answer that follows a good /items answer. Status 0 marks the store
    // offline with no message. A non-JSON 500 gives the generic message. A JSON message is shown
    // as it is. A 200 whose list holds a numeric id can't be read and also gives the generic
    // message.
    void failedRefreshKeepsTheSnapshot_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("error");
        QTest::newRow("no response") << 0 << QByteArray() << true << "";
        QTest::newRow("server error") << 500 << QByteArray("<html>") << false << "Couldn't sync the vault.";
        QTest::newRow("server message") << 503 << QByteArray(R"({"message":"Busy."})") << false << "Busy.";
        QTest::newRow("unreadable list") << 200 << QByteArray(R"([{"id":1}])") << false << "Couldn't sync the vault.";
    }

    void failedRefreshKeepsTheSnapshot()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, offline);
        QFETCH(QString, error);
        // The first snapshot holds i1. A failed second refresh must leave it in place even though
        // that refresh's /items list was empty.
        loadSnapshot(OrderedJson::array({item("i1", 1, "One")}), OrderedJson::array());
        bool done = false;
        store->refresh([&done] { done = true; });
        transport->answerUrl("/items", 200, text(OrderedJson::array()));
        transport->answerUrl("/folders", status, body);
        QVERIFY(done);
        QCOMPARE(store->items().size(), 1u);
        QCOMPARE(store->offline(), offline);
        QCOMPARE(store->syncError(), error);
    }

    void resetDuringRefreshDropsItsAnswers()
    {
        int calls = 0;
        store->refresh([&calls] { ++calls; });
        // reset runs the refresh's callback once, right away. The later /items answer is then
        // dropped: no /folders request is made and nothing is installed.
        store->reset();
        QCOMPARE(calls, 1);
        transport->answerUrl("/items", 200, text(OrderedJson::array({item("i1", 1, "One")})));
        // Waiting for the pool and then processing the queued events lets any late install happen
        // before the checks.
        QThreadPool::globalInstance()->waitForDone(); // the items are read on the pool
        QCoreApplication::processEvents();
        QCOMPARE(transport->countSent("/folders"), 0);
        QCOMPARE(calls, 1);
        QVERIFY(store->items().empty());
    }

    void itemEventsFetchOnlyWhatIsNewer_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("fetches");
        QTest::newRow("same version") << 5 << false;
        QTest::newRow("newer") << 6 << true;
        QTest::newRow("older") << 4 << false;
        // The maximum int marks an event whose version isn't known. Such an event always fetches,
        // like one at version 6 against the held version 5.
        QTest::newRow("no version") << std::numeric_limits<int>::max() << true;
    }

    void itemEventsFetchOnlyWhatIsNewer()
    {
        QFETCH(int, version);
        QFETCH(bool, fetches);
        loadSnapshot(OrderedJson::array({item("i1", 5, "One")}), OrderedJson::array());
        // Only an event newer than the held version 5 makes a request; the same or an older
        // version changes nothing.
        store->enqueueEvent(VaultEvent{VaultEvent::Kind::Item, "updated", "i1", version});
        QCOMPARE(transport->countSent("/items/i1"), fetches ? 1 : 0);
        if (fetches) {
            transport->answerUrl("/items/i1", 200, text(item("i1", 6, "Renamed")));
            // The fetched record replaces the held one at once, without waiting on the pool.
            QCOMPARE(store->find("i1")->version, 6);
        }
    }

    void eventsApplyInOrder()
    {
        loadSnapshot(OrderedJson::array({item("i1", 1, "One")}), OrderedJson::array());
        // Deleting an unknown id does nothing. The update of i2 needs a fetch, and the deletion of
        // i1 is queued behind it.
        store->enqueueEvent(VaultEvent{VaultEvent::Kind::Item, "deleted", "unknown", 1});
        store->enqueueEvent(VaultEvent{VaultEvent::Kind::Item, "updated", "i2", 1});
        store->enqueueEvent(VaultEvent{VaultEvent::Kind::Item, "deleted", "i1", 1});
        QCOMPARE(store->items().size(), 1u); // the deletion waits behind the fetch
        transport->answerUrl("/items/i2", 200, text(item("i2", 1, "Two")));
        // Once i2 arrives, the queued deletion runs too, leaving only i2.
        QCOMPARE(store->items().size(), 1u);
        QCOMPARE(store->items().front().id, std::string("i2"));
    }

    // A burst of events leaves the store as applying them one by one does, with one request per item
    // and one read of the folders. Events are "item:id:action:version" or "folder:id:action"; bursts
    // that need to wait start with a fetch of i2.
    void burstsMergeToWhatEventsInOrderGive_data()
    {
        QTest::addColumn<QStringList>("burst");
        // The most requests the merged burst may send. For "items and folders" that is fetches of
        // i2, i1, i3 and i4, plus one read of the folders, which makes 5. For "changed, then
        // deleted" only i2 is fetched, because i1 ends up deleted.
        QTest::addColumn<int>("mostRequests");
        const QString unknown = QString::number(std::numeric_limits<int>::max());
        QStringList sameItem;
        QStringList sameFolder;
        // 500 identical events have to merge into the waiting fetch of i2 and one fetch of i1, or
        // into one folder read.
        for (int i = 0; i < 500; ++i) {
            sameItem << "item:i1:updated:" + unknown;
            sameFolder << "folder:f1:updated";
        }
        QTest::newRow("one item changed 500 times") << sameItem << 2;
        QTest::newRow("folders changed 500 times") << sameFolder << 2;
        QTest::newRow("deleted, then changed")
            << QStringList{"item:i2:updated:" + unknown, "item:i1:deleted:1", "item:i1:updated:1"} << 2;
        QTest::newRow("changed, then deleted")
            << QStringList{"item:i2:updated:" + unknown, "item:i1:updated:" + unknown, "item:i1:deleted:1"} << 1;
        QTest::newRow("versions: the highest decides")
            << QStringList{"item:i2:updated:" + unknown, "item:i1:updated:1", "item:i1:updated:2", "item:i1:updated:1"}
            << 2;
        QTest::newRow("items and folders")
            << QStringList{"item:i2:updated:" + unknown, "folder:f1:updated",          "item:i1:updated:" + unknown,
                           "folder:f2:deleted",          "item:i3:updated:" + unknown, "folder:f1:updated",
                           "item:i1:updated:2",          "item:i4:updated:1"}
            << 5;
    }

    // The first pass enqueues each event and serves right after it, giving the one-by-one result.
    // The second pass, on a new store, enqueues the whole burst before serving once. It must reach
    // the same items, records and folders with no more than mostRequests requests.
    void burstsMergeToWhatEventsInOrderGive()
    {
        QFETCH(QStringList, burst);
        QFETCH(int, mostRequests);
        const QStringList items{"i1:1:One", "i2:1:Two"};
        const QStringList folders{"f1:Work:0", "f2:Home:1"};
        // The server has moved on from the snapshot: i1 and i2 are newer, i3 is missing and gets a
        // 404, and i4 is new. f1 is renamed, f2 is gone and f3 is new.
        const QStringList onServer{"i1:2:Two", "i2:3:Server two", "i4:1:Four"};
        const QStringList foldersOnServer{"f1:Office:0", "f3:New:2"};

        loadSnapshot(serverItems(items), serverFolders(folders));
        for (const QString& event : burst) {
            store->enqueueEvent(eventOf(event));
            serve(onServer, foldersOnServer);
        }
        const QStringList inOrder = itemState();
        const QStringList recordsInOrder = recordVersions(store->itemRecords());
        const QStringList foldersInOrder = folderState();
        const QStringList folderRecordsInOrder = folderRecordIds();

        setUpStore();
        loadSnapshot(serverItems(items), serverFolders(folders));
        // Counted after the second snapshot, so only the burst's own requests are compared with
        // mostRequests.
        const std::size_t before = transport->sent.size();
        for (const QString& event : burst) {
            store->enqueueEvent(eventOf(event));
        }
        serve(onServer, foldersOnServer);
        QCOMPARE(itemState(), inOrder);
        QCOMPARE(recordVersions(store->itemRecords()), recordsInOrder);
        QCOMPARE(folderState(), foldersInOrder);
        QCOMPARE(folderRecordIds(), folderRecordsInOrder);
        QVERIFY2(int(transport->sent.size() - before) <= mostRequests,
                 qPrintable(QString::number(transport->sent.size() - before)));
    }

    // An id, whatever it holds, names one path segment and no other endpoint.
    void idsStayInTheirPathSegment_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        // The encoded form of the raw id. Every '/', '?', '#' and '%' is escaped, so the id stays
        // a single path segment.
        const QString encoded = "a%2Fb%2F..%2F..%2F..%2Faccount%2Fapi%2Fv1%2Fme%3Fx%23y%25";
        QTest::newRow("latest") << "latest"
                                << "/items/" + encoded;
        QTest::newRow("update") << "update"
                                << "/items/" + encoded;
        QTest::newRow("touch") << "touch"
                               << "/items/" + encoded + "/touch";
        QTest::newRow("delete item") << "delete item"
                                     << "/items/" + encoded;
        QTest::newRow("rename folder") << "rename folder"
                                       << "/folders/" + encoded;
        QTest::newRow("delete folder") << "delete folder"
                                       << "/folders/" + encoded;
    }

    void idsStayInTheirPathSegment()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        const std::string id = "a/b/../../../account/api/v1/me?x#y%";
        // The item and the folder share this id, so every operation finds what it needs in the
        // store.
        loadSnapshot(OrderedJson::array({item(id, 1, "One")}), OrderedJson::array({folder(id, "Work", 0)}));
        const std::size_t before = transport->sent.size();
        if (operation == "latest") {
            store->latest(id, [](Result<std::optional<VaultItem>>) {});
        } else if (operation == "update") {
            store->updateItem(id, qh::vault::ItemPayload::blank(qh::vault::ItemType::Login), 1, std::nullopt, false,
                              [](Result<VaultItem>) {});
        } else if (operation == "touch") {
            store->touch(id);
        } else if (operation == "delete item") {
            store->deleteItem(id, [](std::optional<ApiError>) {});
        } else if (operation == "rename folder") {
            store->renameFolder(id, QStringLiteral("Home"), [](Result<Folder>) {});
        } else {
            store->deleteFolder(id, [](std::optional<ApiError>) {});
        }
        // Each operation sends exactly one request, to the fixture's base URL followed by the
        // encoded path.
        QCOMPARE(transport->sent.size(), before + 1);
        QCOMPARE(transport->sent.back().url, "https://v.test/api" + path);
    }

    void staleAnswerKeepsTheNewerItem()
    {
        loadSnapshot(OrderedJson::array({item("i1", 7, "Newest")}), OrderedJson::array());
        std::optional<Result<VaultItem>> outcome;
        store->updateItem("i1", qh::vault::ItemPayload::blank(qh::vault::ItemType::Login), 7, std::nullopt, false,
                          [&outcome](Result<VaultItem> r) { outcome = std::move(r); });
        // The server answers the update with version 3 while the store holds 7. The store keeps
        // its newer copy and reports that copy as the result.
        transport->answerUrl("/items/i1", 200, text(item("i1", 3, "Old")));
        QVERIFY(outcome->ok());
        QCOMPARE(outcome->value().version, 7);
        QCOMPARE(outcome->value().payload.name(), std::string("Newest"));
    }

    void conflictChangesNothing()
    {
        loadSnapshot(OrderedJson::array({item("i1", 2, "One")}), OrderedJson::array());
        std::optional<Result<VaultItem>> outcome;
        store->updateItem("i1", qh::vault::ItemPayload::blank(qh::vault::ItemType::Login), 1, std::nullopt, false,
                          [&outcome](Result<VaultItem> r) { outcome = std::move(r); });
        // A 409 with version_mismatch becomes this message, and the held item keeps its old name.
        transport->answerUrl("/items/i1", 409, R"({"error":"version_mismatch"})");
        QCOMPARE(outcome->error().message, QStringLiteral("This item was changed elsewhere."));
        QCOMPARE(store->find("i1")->payload.name(), std::string("One"));
    }

    // Before deleting f1, the store sends one update per item in it, in the order c, b, a. Each
    // update has folderId null and the ciphertext already held, so the payload is not encrypted
    // again. d is in no folder and is not touched. The DELETE of the folder comes last.
    void deletingAFolderMovesItsItemsOutFirst()
    {
        loadSnapshot(OrderedJson::array({item("a", 1, "A", "f1"), item("b", 1, "B", "f1"), item("c", 1, "C", "f1"),
                                         item("d", 1, "D")}),
                     OrderedJson::array({folder("f1", "Old", 0)}));
        // Dereferences the match without checking it; it is only called with ids the snapshot
        // holds.
        const auto recordOf = [this](const std::string& id) {
            return *std::find_if(store->itemRecords().begin(), store->itemRecords().end(),
                                 [&id](const ItemRecord& r) { return r.id == id; });
        };
        std::optional<std::optional<ApiError>> outcome;
        store->deleteFolder("f1", [&outcome](std::optional<ApiError> e) { outcome = std::move(e); });
        for (const std::string id : {"c", "b", "a"}) {
            const auto body = qh::vault::parseJson(transport->pending.front().request.body.toStdString());
            QCOMPARE(transport->pending.front().request.url, QStringLiteral("https://v.test/api/items/") + id.c_str());
            QVERIFY(body["folderId"].is_null());
            QCOMPARE(body["encryptedPayloadBase64"].get<std::string>(), recordOf(id).encryptedPayloadBase64);
            OrderedJson moved = item(id, 2, id);
            // The answer echoes the sent ciphertext and nonce, as a server storing the update
            // would.
            moved["encryptedPayloadBase64"] = body["encryptedPayloadBase64"];
            moved["payloadNonceBase64"] = body["payloadNonceBase64"];
            transport->answer(200, text(moved));
        }
        QCOMPARE(transport->pending.front().request.method, QByteArray("DELETE"));
        transport->answer(204);
        QVERIFY(outcome && !outcome->has_value());
        QVERIFY(store->folders().empty());
        QVERIFY(!store->find("a")->folderId);
    }

    // c's move succeeds and b's gets a 409. The store stops there: a is never sent, the folder's
    // DELETE is never sent, the folder remains, and the callback receives the 409.
    void failedMoveStopsBeforeTheFolderIsDeleted()
    {
        loadSnapshot(OrderedJson::array({item("a", 1, "A", "f1"), item("b", 1, "B", "f1"), item("c", 1, "C", "f1")}),
                     OrderedJson::array({folder("f1", "Old", 0)}));
        std::optional<std::optional<ApiError>> outcome;
        store->deleteFolder("f1", [&outcome](std::optional<ApiError> e) { outcome = std::move(e); });
        transport->answer(200, text(item("c", 2, "C")));
        transport->answer(409, R"({"error":"version_mismatch"})");
        QVERIFY(outcome && outcome->has_value());
        QCOMPARE((*outcome)->status, 409);
        QVERIFY(transport->pending.empty());
        QCOMPARE(transport->countSent("/folders/f1"), 0);
        QCOMPARE(store->folders().size(), 1u);
    }

    void newFolderGoesLast_data()
    {
        QTest::addColumn<QList<int>>("orders");
        QTest::addColumn<int>("expected");
        // A new folder's sortOrder is one past the highest held: {0, 4, 2} gives 5, and an empty
        // vault gives 0.
        QTest::newRow("0, 4, 2") << QList<int>{0, 4, 2} << 5;
        QTest::newRow("empty vault") << QList<int>{} << 0;
    }

    void newFolderGoesLast()
    {
        QFETCH(QList<int>, orders);
        QFETCH(int, expected);
        OrderedJson folders = OrderedJson::array();
        for (int i = 0; i < orders.size(); ++i) {
            folders.push_back(folder("f" + std::to_string(i), "F", orders[i]));
        }
        loadSnapshot(OrderedJson::array(), folders);
        store->createFolder(QStringLiteral("New"), [](Result<Folder>) {});
        const auto body = qh::vault::parseJson(transport->pending.front().request.body.toStdString());
        QCOMPARE(body["sortOrder"].get<int>(), expected);
        QVERIFY(body["parentFolderId"].is_null());
    }

    void foldersSortByOrderThenName()
    {
        // Folders are ordered by sortOrder and then by name, so "Beta" at 0 comes before "alpha"
        // and "zeta", which share 1.
        loadSnapshot(OrderedJson::array(),
                     OrderedJson::array({folder("z", "zeta", 1), folder("b", "Beta", 0), folder("a", "alpha", 1)}));
        QStringList names;
        for (const Folder& f : store->folders()) {
            names << f.name;
        }
        QCOMPARE(names, QStringList({"Beta", "alpha", "zeta"}));
    }

    void writesNeedAKey()
    {
        // With locked set, createItem fails with 423 before anything is sent, and its callback
        // runs before it returns.
        locked = true;
        std::optional<Result<VaultItem>> created;
        store->createItem(qh::vault::ItemPayload::blank(qh::vault::ItemType::Note), qh::vault::ItemType::Note,
                          std::nullopt, false, [&created](Result<VaultItem> r) { created = std::move(r); });
        QCOMPARE(created->error().status, 423);
        QCOMPARE(created->error().message, QStringLiteral("The vault is locked."));
        QVERIFY(transport->sent.empty());
    }

    // The refresh's lists were read before the change; the change lands before they are installed.
    void changeDuringRefreshSurvivesItsSnapshot_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expectedItems");
        QTest::addColumn<QStringList>("expectedFolders");
        const QStringList items{"i1:1:One", "i2:1:Two"};
        const QStringList folders{"f1:Work:0", "f2:Home:1"};
        QTest::newRow("created item") << "create" << QStringList{"i1:1:One", "i2:1:Two", "i3:1:Three"} << folders;
        QTest::newRow("updated item") << "update" << QStringList{"i1:2:Renamed", "i2:1:Two"} << folders;
        QTest::newRow("deleted item") << "delete" << QStringList{"i1:1:One"} << folders;
        QTest::newRow("created folder") << "create folder" << items
                                        << QStringList{"f1:Work:0", "f2:Home:1", "f3:New:2"};
        QTest::newRow("renamed folder") << "rename folder" << items << QStringList{"f1:Work:0", "f2:Garden:1"};
        QTest::newRow("deleted folder") << "delete folder" << items << QStringList{"f1:Work:0"};
        QTest::newRow("item event: updated") << "item event" << QStringList{"i1:2:Renamed", "i2:1:Two"} << folders;
        QTest::newRow("item event: deleted") << "item deleted event" << QStringList{"i1:1:One"} << folders;
        QTest::newRow("folder event: renamed") << "folder event" << items << QStringList{"f1:Work:0", "f2:Garden:1"};
        QTest::newRow("folder event: deleted") << "folder deleted event" << items << QStringList{"f1:Work:0"};
    }

    // The refresh has read /items and is waiting on /folders. In that gap a change is made and
    // answered, then checked at once. Next, the refresh's older lists are installed, and the
    // change must survive in items, records, folders and the cache. Finally, a snapshot that
    // already holds the change must not duplicate it.
    void changeDuringRefreshSurvivesItsSnapshot()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, expectedItems);
        QFETCH(QStringList, expectedFolders);
        saveCacheHeader();
        const QStringList before{"i1:1:One", "i2:1:Two"};
        const QStringList foldersBefore{"f1:Work:0", "f2:Home:1"};
        loadSnapshot(serverItems(before), serverFolders(foldersBefore));

        bool done = false;
        store->refresh([&done] { done = true; });
        transport->answerUrl("/items", 200, text(serverItems(before)));
        QTRY_VERIFY(transport->isPending("/folders")); // the lists are read; the snapshot is not installed yet

        bool succeeded = false;
        const auto itemDone = [&succeeded](Result<VaultItem> r) { succeeded = r.ok(); };
        const auto folderDone = [&succeeded](Result<Folder> r) { succeeded = r.ok(); };
        const auto deleted = [&succeeded](std::optional<ApiError> e) { succeeded = !e; };
        const auto blank = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        if (change == "create") {
            store->createItem(blank, qh::vault::ItemType::Login, std::nullopt, false, itemDone);
            // answerNewest is needed because the refresh may still have a request pending for the
            // same path, as with /folders when a folder is created.
            answerNewest("/items", 200, text(item("i3", 1, "Three")));
        } else if (change == "update") {
            store->updateItem("i1", blank, 1, std::nullopt, false, itemDone);
            answerNewest("/items/i1", 200, text(item("i1", 2, "Renamed")));
        } else if (change == "delete") {
            store->deleteItem("i2", deleted);
            answerNewest("/items/i2", 204);
        } else if (change == "create folder") {
            store->createFolder(QStringLiteral("New"), folderDone);
            answerNewest("/folders", 200, text(folder("f3", "New", 2)));
        } else if (change == "rename folder") {
            store->renameFolder("f2", QStringLiteral("Garden"), folderDone);
            answerNewest("/folders/f2", 200, text(folder("f2", "Garden", 1)));
        } else if (change == "delete folder") {
            store->deleteFolder("f2", deleted);
            answerNewest("/folders/f2", 204);
        } else if (change == "item event") {
            store->enqueueEvent(VaultEvent{VaultEvent::Kind::Item, "updated", "i1", 2});
            answerNewest("/items/i1", 200, text(item("i1", 2, "Renamed")));
            // Events have no callback, so success is set by hand.
            succeeded = true;
        } else if (change == "item deleted event") {
            // A deletion event is applied without any request.
            store->enqueueEvent(VaultEvent{VaultEvent::Kind::Item, "deleted", "i2", 2});
            succeeded = true;
        } else if (change == "folder event") {
            store->enqueueEvent(VaultEvent{VaultEvent::Kind::Folder, "updated", "f2", 0});
            // A folder event rereads the whole folder list instead of fetching one folder.
            answerNewest("/folders", 200, text(serverFolders({"f1:Work:0", "f2:Garden:1"})));
            succeeded = true;
        } else if (change == "folder deleted event") {
            store->enqueueEvent(VaultEvent{VaultEvent::Kind::Folder, "deleted", "f2", 0});
            succeeded = true;
        }
        QVERIFY(succeeded);
        QCOMPARE(itemState(), expectedItems);
        QCOMPARE(folderState(), expectedFolders);

        // The refresh's lists, read before the change, are only now delivered.
        transport->answerUrl("/folders", 200, text(serverFolders(foldersBefore)));
        QTRY_VERIFY(done);
        QCOMPARE(itemState(), expectedItems);
        QCOMPARE(recordVersions(store->itemRecords()), versions(expectedItems));
        QCOMPARE(folderState(), expectedFolders);
        QStringList folderIds;
        for (const QString& entry : expectedFolders) {
            folderIds << entry.section(':', 0, 0);
        }
        folderIds.sort();
        QCOMPARE(folderRecordIds(), folderIds);
        QCOMPARE(store->unreadableCount(), 0);
        // The cached records must match the items after the change, not the older snapshot.
        QCOMPARE(recordVersions(cache->load(QStringLiteral("acct"))->items), versions(expectedItems));

        // Once the server's lists hold the change, there is still one copy of everything.
        loadSnapshot(serverItems(expectedItems), serverFolders(expectedFolders));
        QCOMPARE(itemState(), expectedItems);
        QCOMPARE(store->itemRecords().size(), std::size_t(expectedItems.size()));
        QCOMPARE(folderState(), expectedFolders);
        QCOMPARE(store->folderRecords().size(), std::size_t(expectedFolders.size()));
    }

    // Here the lists are read after the local change.
    void snapshotAfterAChangeKeepsTheNewerVersion_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("snapshot");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("changed again on the server")
            << "update" << QStringList{"i1:3:Server"} << QStringList{"i1:3:Server"};
        QTest::newRow("snapshot holds the change")
            << "update" << QStringList{"i1:2:Local"} << QStringList{"i1:2:Local"};
        QTest::newRow("snapshot holds the new item")
            << "create" << QStringList{"i1:1:One", "i2:1:New"} << QStringList{"i1:1:One", "i2:1:New"};
    }

    // Here the refresh starts before the change, but its /items answer arrives after it. The
    // installed result keeps the higher version: the server's 3 wins over the local 2. An equal
    // version 2 leaves one copy, and a new i2 appears once.
    void snapshotAfterAChangeKeepsTheNewerVersion()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, snapshot);
        QFETCH(QStringList, expected);
        loadSnapshot(serverItems({"i1:1:One"}), OrderedJson::array());
        bool done = false;
        store->refresh([&done] { done = true; });
        bool succeeded = false;
        const auto blank = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        if (change == "update") {
            store->updateItem("i1", blank, 1, std::nullopt, false,
                              [&succeeded](Result<VaultItem> r) { succeeded = r.ok(); });
            answerNewest("/items/i1", 200, text(item("i1", 2, "Local")));
        } else {
            store->createItem(blank, qh::vault::ItemType::Login, std::nullopt, false,
                              [&succeeded](Result<VaultItem> r) { succeeded = r.ok(); });
            answerNewest("/items", 200, text(item("i2", 1, "New")));
        }
        QVERIFY(succeeded);
        transport->answerUrl("/items", 200, text(serverItems(snapshot)));
        transport->answerUrl("/folders", 200, text(OrderedJson::array()));
        QTRY_VERIFY(done);
        QCOMPARE(itemState(), expected);
        QCOMPARE(recordVersions(store->itemRecords()), versions(expected));
    }

    // Several changes while a refresh is under way: the snapshot's items keep their order, the ones
    // created meanwhile follow by id, and items, records and the cache agree on that order.
    void changesDuringRefreshKeepTheSnapshotOrder()
    {
        saveCacheHeader();
        // The snapshot is deliberately not in id order, so keeping its order can be told apart
        // from sorting.
        const QStringList before{"i3:1:Three", "i1:1:One", "i2:1:Two", "i6:1:Six"};
        loadSnapshot(serverItems(before), OrderedJson::array());
        bool done = false;
        store->refresh([&done] { done = true; });
        transport->answerUrl("/items", 200, text(serverItems(before)));
        QTRY_VERIFY(transport->isPending("/folders"));

        int succeeded = 0;
        const auto itemDone = [&succeeded](Result<VaultItem> r) { succeeded += r.ok() ? 1 : 0; };
        const auto blank = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        store->createItem(blank, qh::vault::ItemType::Login, std::nullopt, false, itemDone);
        answerNewest("/items", 200, text(item("i5", 1, "Five")));
        store->createItem(blank, qh::vault::ItemType::Login, std::nullopt, false, itemDone);
        answerNewest("/items", 200, text(item("i4", 1, "Four")));
        store->updateItem("i2", blank, 1, std::nullopt, false, itemDone);
        answerNewest("/items/i2", 200, text(item("i2", 2, "Renamed")));
        store->deleteItem("i1", [&succeeded](std::optional<ApiError> e) { succeeded += e ? 0 : 1; });
        answerNewest("/items/i1", 204);
        QCOMPARE(succeeded, 4);

        transport->answerUrl("/folders", 200, text(OrderedJson::array()));
        QTRY_VERIFY(done);
        // Snapshot order i3, i1, i2, i6, with i1 removed and i2 updated in place. The new items
        // follow by id, so i4 comes before i5 even though i5 was created first.
        const QStringList expected{"i3:1:Three", "i2:2:Renamed", "i6:1:Six", "i4:1:Four", "i5:1:Five"};
        QCOMPARE(itemsInOrder(), expected);
        QCOMPARE(recordsInOrder(store->itemRecords()), versions(expected));
        // Polled because the cache file is written after the refresh's callback.
        QTRY_COMPARE(recordsInOrder(cache->load(QStringLiteral("acct"))->items), versions(expected));

        // The same lists again change nothing, order included.
        loadSnapshot(serverItems(expected), OrderedJson::array());
        QCOMPARE(itemsInOrder(), expected);
        QCOMPARE(recordsInOrder(store->itemRecords()), versions(expected));
    }

    // A change in the turn the refresh ends in reaches the cache, not the records the refresh brought.
    void changeAsTheRefreshEndsReachesTheCache()
    {
        saveCacheHeader();
        bool done = false;
        // The callback runs in the turn where the refresh finishes. It fetches i1 and answers at
        // once, so version 2 lands in that same turn.
        store->refresh([this, &done] {
            store->latest("i1", [](const Result<std::optional<VaultItem>>&) {});
            transport->answerUrl("/items/i1", 200, text(item("i1", 2, "Renamed")));
            done = true;
        });
        transport->answerUrl("/items", 200, text(serverItems({"i1:1:One", "i2:1:Two"})));
        transport->answerUrl("/folders", 200, text(OrderedJson::array()));
        QTRY_VERIFY(done);
        // Both the records and the cache hold i1 at version 2, so the refresh's own cache write
        // does not overwrite the newer record.
        QCOMPARE(recordsInOrder(store->itemRecords()), (QStringList{"i1:2", "i2:1"}));
        QTRY_COMPARE(recordsInOrder(cache->load(QStringLiteral("acct"))->items), (QStringList{"i1:2", "i2:1"}));
    }

    // Thousands of items are decrypted in slices on several threads: the items still follow the
    // records' order, and each unreadable record is counted once.
    void largeSnapshotKeepsTheRecordOrder()
    {
        OrderedJson records = OrderedJson::array();
        QStringList readable;
        int broken = 0;
        for (int i = 0; i < 3000; ++i) {
            // 7919 shares no factor with 3000 = 2³·3·5³, so (i * 7919) % 3000 visits each of 0 to
            // 2999 once. That gives 3000 distinct ids in scrambled order.
            const std::string id = "i" + std::to_string((i * 7919) % 3000); // not in id order
            OrderedJson record = item(id, 1, "Item " + id);
            // i = 3, 703, 1403, 2103 and 2803, so five records are broken.
            if (i % 700 == 3) {
                record["payloadNonceBase64"] = record["encryptedPayloadBase64"]; // never decrypts
                ++broken;
            } else {
                readable << QString::fromStdString(id + ":1:Item " + id);
            }
            records.push_back(std::move(record));
        }
        loadSnapshot(records, OrderedJson::array());
        QCOMPARE(itemsInOrder(), readable);
        QCOMPARE(store->unreadableCount(), broken);
        QCOMPARE(store->itemRecords().size(), std::size_t(3000));
        // The records keep the server's order from first to last, unreadable ones included.
        QCOMPARE(store->itemRecords().front().id, records.front()["id"].get<std::string>());
        QCOMPARE(store->itemRecords().back().id, records.back()["id"].get<std::string>());
    }

    void changesReachTheCacheFile()
    {
        saveCacheHeader();
        loadSnapshot(serverItems({"i1:1:One"}), OrderedJson::array());
        // Polled because the cache file is written after the snapshot is installed.
        QTRY_COMPARE(itemsInCacheFile(), 1u);
        QVERIFY(qh::vault::parseJson(cacheFile().toStdString()).contains("syncedAt"));

        store->createItem(qh::vault::ItemPayload::blank(qh::vault::ItemType::Login), qh::vault::ItemType::Login,
                          std::nullopt, false, [](Result<VaultItem>) {});
        answerNewest("/items", 200, text(item("i2", 1, "Secret name")));
        QTRY_COMPARE(itemsInCacheFile(), 2u);
        // The file holds only ciphertext, so the item's name must not appear in it.
        QVERIFY(!cacheFile().contains("Secret name")); // ciphertext only

        // Signed out: a change completing afterwards must not bring the file back.
        store->deleteItem("i1", [](std::optional<ApiError>) {});
        // The cache is removed while the deletion is still unanswered.
        cache->remove();
        answerNewest("/items/i1", 204);
        QVERIFY(!store->find("i1"));
        // flush forces any write still waiting, so the check sees whether one would recreate the
        // file.
        cache->flush();
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("vault-cache.json"))));
    }

    void missingItemIsRemovedByLatest()
    {
        loadSnapshot(OrderedJson::array({item("i1", 1, "One")}), OrderedJson::array());
        std::optional<Result<std::optional<VaultItem>>> outcome;
        store->latest("i1", [&outcome](Result<std::optional<VaultItem>> r) { outcome = std::move(r); });
        // A 404 from latest removes the held item and still counts as success, reporting no item.
        transport->answer(404, R"({"error":"not_found"})");
        QVERIFY(outcome->ok() && !outcome->value().has_value());
        QVERIFY(store->items().empty());
    }
};

QTEST_GUILESS_MAIN(TestVaultStore)
#include "tst_vault_store.moc"
