#include "client/access/api_client.h"
#include "client/access/token_store.h"
#include "client/sync/vault_cache.h"
#include "client/sync/vault_store.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "support/scripted_transport.h"
#include "support/store_fixture.h"
#include "vault/unlocked_keys.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace qh::client;
using qh::test::ScriptedTransport;
using qh::vault::OrderedJson;

namespace {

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
        bool done = false;
        store->refresh([&done] { done = true; });
        transport->answerUrl("/items", 200, text(items));
        transport->answerUrl("/folders", 200, text(folders));
        QTRY_VERIFY(done);
    }

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init() { setUpStore(); }

    void refreshesShareOneDownloadAndUpdateTheCache()
    {
        CacheRecord header;
        header.accountId = QStringLiteral("acct");
        header.kdf = qh::vault::KdfParams{"argon2id", 3, 65536, 4, "AAECAwQFBgcICQoLDA0ODw=="};
        cache->save(header);

        std::vector<int> order;
        for (int i = 1; i <= 3; ++i) {
            store->refresh([&order, i] { order.push_back(i); });
        }
        QVERIFY(store->syncing());
        QCOMPARE(transport->countSent("/items"), 1);
        OrderedJson broken = item("i3", 1, "x");
        broken["encryptedPayloadBase64"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
        transport->answerUrl("/items", 200,
                             text(OrderedJson::array({item("i1", 1, "One"), item("i2", 1, "Two"), broken})));
        transport->answerUrl("/folders", 200, text(OrderedJson::array({folder("f1", "Work", 0)})));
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
        store->reset();
        QCOMPARE(calls, 1);
        transport->answerUrl("/items", 200, text(OrderedJson::array({item("i1", 1, "One")})));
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
        QTest::newRow("no version") << std::numeric_limits<int>::max() << true;
    }

    void itemEventsFetchOnlyWhatIsNewer()
    {
        QFETCH(int, version);
        QFETCH(bool, fetches);
        loadSnapshot(OrderedJson::array({item("i1", 5, "One")}), OrderedJson::array());
        store->enqueueEvent(VaultEvent{VaultEvent::Kind::Item, "updated", "i1", version});
        QCOMPARE(transport->countSent("/items/i1"), fetches ? 1 : 0);
        if (fetches) {
            transport->answerUrl("/items/i1", 200, text(item("i1", 6, "Renamed")));
            QCOMPARE(store->find("i1")->version, 6);
        }
    }

    void eventsApplyInOrder()
    {
        loadSnapshot(OrderedJson::array({item("i1", 1, "One")}), OrderedJson::array());
        store->enqueueEvent(VaultEvent{VaultEvent::Kind::Item, "deleted", "unknown", 1});
        store->enqueueEvent(VaultEvent{VaultEvent::Kind::Item, "updated", "i2", 1});
        store->enqueueEvent(VaultEvent{VaultEvent::Kind::Item, "deleted", "i1", 1});
        QCOMPARE(store->items().size(), 1u); // the deletion waits behind the fetch
        transport->answerUrl("/items/i2", 200, text(item("i2", 1, "Two")));
        QCOMPARE(store->items().size(), 1u);
        QCOMPARE(store->items().front().id, std::string("i2"));
    }

    void staleAnswerKeepsTheNewerItem()
    {
        loadSnapshot(OrderedJson::array({item("i1", 7, "Newest")}), OrderedJson::array());
        std::optional<Result<VaultItem>> outcome;
        store->updateItem("i1", qh::vault::ItemPayload::blank(qh::vault::ItemType::Login), 7, std::nullopt, false,
                          [&outcome](Result<VaultItem> r) { outcome = std::move(r); });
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
        transport->answerUrl("/items/i1", 409, R"({"error":"version_mismatch"})");
        QCOMPARE(outcome->error().message, QStringLiteral("This item was changed elsewhere."));
        QCOMPARE(store->find("i1")->payload.name(), std::string("One"));
    }

    void deletingAFolderMovesItsItemsOutFirst()
    {
        loadSnapshot(OrderedJson::array({item("a", 1, "A", "f1"), item("b", 1, "B", "f1"), item("c", 1, "C", "f1"),
                                         item("d", 1, "D")}),
                     OrderedJson::array({folder("f1", "Old", 0)}));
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
        locked = true;
        std::optional<Result<VaultItem>> created;
        store->createItem(qh::vault::ItemPayload::blank(qh::vault::ItemType::Note), qh::vault::ItemType::Note,
                          std::nullopt, false, [&created](Result<VaultItem> r) { created = std::move(r); });
        QCOMPARE(created->error().status, 423);
        QCOMPARE(created->error().message, QStringLiteral("The vault is locked."));
        QVERIFY(transport->sent.empty());
    }

    void missingItemIsRemovedByLatest()
    {
        loadSnapshot(OrderedJson::array({item("i1", 1, "One")}), OrderedJson::array());
        std::optional<Result<std::optional<VaultItem>>> outcome;
        store->latest("i1", [&outcome](Result<std::optional<VaultItem>> r) { outcome = std::move(r); });
        transport->answer(404, R"({"error":"not_found"})");
        QVERIFY(outcome->ok() && !outcome->value().has_value());
        QVERIFY(store->items().empty());
    }
};

QTEST_GUILESS_MAIN(TestVaultStore)
#include "tst_vault_store.moc"
