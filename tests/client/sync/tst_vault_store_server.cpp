// The vault store against the stand-in server, with two devices on one account.
#include "crypto/initialize.h"
#include "support/controller_fixture.h"
#include "support/server_process.h"

#include <QTest>

using namespace qh::client;
using qh::test::Device;
using qh::test::Running;
using qh::test::slowMs;

namespace {

// Calls an API method with a callback that stores the result, then spins the event loop for up to
// slowMs. If no answer arrives, it returns an ApiError with status -1 and "(no answer)", so the
// test fails at ok() instead of hanging.
template <typename T> Result<T> waitResult(const std::function<void(std::function<void(Result<T>)>)>& call)
{
    std::optional<Result<T>> outcome;
    call([&outcome](Result<T> result) { outcome = std::move(result); });
    if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, slowMs)) {
        return ApiError{-1, std::nullopt, QStringLiteral("(no answer)"), false};
    }
    return *outcome;
}

// Same waiting for a done callback. It returns nullopt on success, so !waitDone(...) means the
// call worked, and it returns the -1 error on timeout.
std::optional<ApiError> waitDone(const std::function<void(VaultStore::DoneCallback)>& call)
{
    std::optional<std::optional<ApiError>> outcome;
    call([&outcome](std::optional<ApiError> error) { outcome = std::move(error); });
    if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, slowMs)) {
        return ApiError{-1, std::nullopt, QStringLiteral("(no answer)"), false};
    }
    return *outcome;
}

// Blocks until the store's refresh reports completion or slowMs passes.
void refreshed(VaultStore& store)
{
    bool done = false;
    store.refresh([&done] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, slowMs);
}

// A blank Login payload with only the name and password set.
qh::vault::ItemPayload login(const std::string& name, const std::string& password)
{
    qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
    payload.setString("name", name);
    payload.setString("password", password);
    return payload;
}

} // namespace

class TestVaultStoreServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qh::test::ServerProcess> server;
    std::unique_ptr<qh::test::BlockingHttp> control;

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init()
    {
        // Each test gets a new server process, so accounts from earlier tests cannot collide.
        server = std::make_unique<qh::test::ServerProcess>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        // A blocking HTTP client to the server, used to create accounts and to set behaviour such
        // as latency.
        control = std::make_unique<qh::test::BlockingHttp>(server->baseUrl());
    }

    void cleanup()
    {
        // The control client goes before the server it talks to.
        control.reset();
        server.reset();
    }

    void itemsAndFoldersRoundTrip()
    {
        Device device;
        Running app(device, server->baseUrl());
        // An empty string means the vault was opened without error.
        QCOMPARE(app.openNewVault(*control, "round@example.com"), QString());
        VaultStore& store = app.controller->store();
        // Waits for the initial sync so it does not race the calls below.
        QTRY_VERIFY_WITH_TIMEOUT(!store.syncing(), slowMs);

        const auto folder = waitResult<Folder>([&](auto cb) { store.createFolder(QStringLiteral("Work"), cb); });
        QVERIFY(folder.ok());
        const auto created = waitResult<VaultItem>([&](auto cb) {
            store.createItem(login("Mail", "pw1"), qh::vault::ItemType::Login, folder.value().id, false, cb);
        });
        QVERIFY(created.ok());
        const auto changed = waitResult<VaultItem>([&](auto cb) {
            // Passes the created version as the expected one, no folder and favourite true, so the
            // item moves out of the folder.
            store.updateItem(created.value().id, login("Mail", "pw2"), created.value().version, std::nullopt, true, cb);
        });
        QVERIFY(changed.ok());
        QVERIFY(changed.value().version > created.value().version);
        // touch bumps the item's version, which the store's own copy picks up.
        store.touch(created.value().id);
        QTRY_VERIFY_WITH_TIMEOUT(store.find(created.value().id)->version > changed.value().version, slowMs);
        const auto renamed =
            waitResult<Folder>([&](auto cb) { store.renameFolder(folder.value().id, QStringLiteral("Home"), cb); });
        QCOMPARE(renamed.value().name, QStringLiteral("Home"));

        // A fresh download sees exactly what the store holds.
        refreshed(store);
        // After a full refresh there is one item: password pw2, a favourite, and no folder because
        // the update passed nullopt.
        QCOMPARE(store.items().size(), 1u);
        QCOMPARE(store.items().front().payload.string("password"), std::optional<std::string>("pw2"));
        QVERIFY(store.items().front().isFavorite);
        QVERIFY(!store.items().front().folderId);
        QCOMPARE(store.folders().front().name, QStringLiteral("Home"));
        QVERIFY(store.syncError().isEmpty());

        // The folder is already empty, since the item left it at the update.
        QVERIFY(!waitDone([&](auto cb) { store.deleteFolder(folder.value().id, cb); }));
        QVERIFY(!waitDone([&](auto cb) { store.deleteItem(created.value().id, cb); }));
        refreshed(store);
        QVERIFY(store.items().empty());
        QVERIFY(store.folders().empty());

        // The offline copy follows the store.
        const auto cached = VaultCache(device.file("vault-cache.json")).load(app.controller->accountId());
        // The offline cache was rewritten after the last refresh: no items, and syncedAt set.
        QVERIFY(cached && cached->items.empty() && cached->syncedAt);
    }

    void changeFromAnotherDeviceWinsAndTheStoreRecovers()
    {
        Device deviceA;
        Device deviceB;
        Running a(deviceA, server->baseUrl());
        QCOMPARE(a.openNewVault(*control, "two@example.com"), QString());
        const auto created = waitResult<VaultItem>([&](auto cb) {
            a.controller->store().createItem(login("Bank", "one"), qh::vault::ItemType::Login, std::nullopt, false, cb);
        });
        QVERIFY(created.ok());

        // Device B signs in on its own data, reaches Locked, unlocks with the master password and
        // finishes syncing before it edits.
        Running b(deviceB, server->baseUrl());
        b.controller->start();
        QCOMPARE(b.signIn("two@example.com"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(b.phase(), Phase::Locked, slowMs);
        QCOMPARE(b.unlock(qh::test::testMasterPassword), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!b.controller->store().syncing(), slowMs);
        QVERIFY(b.controller->store().find(created.value().id));
        // B updates from the same version A holds, which moves the server version past it.
        const auto fromB = waitResult<VaultItem>([&](auto cb) {
            b.controller->store().updateItem(created.value().id, login("Bank", "two"), created.value().version,
                                             std::nullopt, false, cb);
        });
        QVERIFY(fromB.ok());

        VaultStore& store = a.controller->store();
        // A still sends the old version, so the server answers 409, and A's local copy keeps
        // "one".
        const auto conflict = waitResult<VaultItem>([&](auto cb) {
            store.updateItem(created.value().id, login("Bank", "three"), created.value().version, std::nullopt, false,
                             cb);
        });
        QCOMPARE(conflict.error().status, 409);
        QCOMPARE(conflict.error().message, QStringLiteral("This item was changed elsewhere."));
        QCOMPARE(store.find(created.value().id)->payload.string("password"), std::optional<std::string>("one"));

        // latest fetches the server's copy, "two" with its newer version, and the retry built on
        // that version succeeds.
        const auto newest =
            waitResult<std::optional<VaultItem>>([&](auto cb) { store.latest(created.value().id, cb); });
        QCOMPARE(newest.value()->payload.string("password"), std::optional<std::string>("two"));
        const auto retried = waitResult<VaultItem>([&](auto cb) {
            store.updateItem(created.value().id, login("Bank", "three"), newest.value()->version, std::nullopt, false,
                             cb);
        });
        QVERIFY(retried.ok());
    }

    void lockDuringRefreshDropsItsResult()
    {
        Device device;
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, "lock@example.com"), QString());
        VaultStore& store = app.controller->store();
        QVERIFY(waitResult<VaultItem>([&](auto cb) {
                    store.createItem(login("A", "x"), qh::vault::ItemType::Login, std::nullopt, false, cb);
                }).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!store.syncing(), slowMs);

        // Delays every path under /api/items by 300 ms, so the refresh's items request is still
        // pending when the lock happens.
        QCOMPARE(control->post("/_control/latency", {{"milliseconds", 300}, {"pathPrefix", "/api/items"}}).status, 200);
        bool done = false;
        store.refresh([&done] { done = true; });
        app.controller->lock(QString());
        // Checked with no wait, so the lock must complete the pending refresh callback itself.
        QVERIFY(done);
        QCOMPARE(app.phase(), Phase::Locked);
        // The delayed answer arrives into an emptied store and changes nothing.
        QTest::qWait(600);
        // 600 ms is twice the added latency, so the delayed answer has arrived, yet the store
        // stays empty and idle.
        QVERIFY(store.items().empty());
        QVERIFY(!store.syncing());
    }
};

QTEST_GUILESS_MAIN(TestVaultStoreServer)
#include "tst_vault_store_server.moc"
