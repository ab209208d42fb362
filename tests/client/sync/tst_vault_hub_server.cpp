// Two devices on one account with the real-time hub: what one changes, the other's store shows
// without being asked to refresh.
#include "client/sync/vault_hub.h"
#include "crypto/initialize.h"
#include "support/stand_in_server.h"
#include "support/two_devices.h"

#include <QTest>

using namespace qh::client;
using qh::test::Running;
using qh::test::slowMs;

namespace {

// Returns the first item in the device's store whose decrypted payload name equals name, or
// nullptr if none matches. The tests call it again on every poll instead of keeping a pointer from
// an earlier check.
const VaultItem* named(Running& app, const std::string& name)
{
    for (const VaultItem& item : app.controller->store().items()) {
        if (item.payload.name() == name) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

// The server, its baseUrl and the control client used to steer it all come from the inherited
// base. accounts counts the accounts made so far, so each test gets an address of its own.
class TestVaultHubServer : public QObject, private qh::test::StandInServer
{
    Q_OBJECT

    int accounts = 0;

    // Makes a callback-style store call blocking. The callback stores its result, and the event
    // loop runs until that result is present. If nothing arrives within slowMs, it returns an
    // ApiError with status 0 and the message "no answer".
    template <typename T> static Result<T> wait(std::function<void(std::function<void(Result<T>)>)> call)
    {
        std::optional<Result<T>> result;
        call([&result](Result<T> r) { result.emplace(std::move(r)); });
        if (!QTest::qWaitFor([&result] { return result.has_value(); }, slowMs)) {
            return ApiError{0, std::nullopt, QStringLiteral("no answer"), true};
        }
        return std::move(*result);
    }

    // Turns the hub on for both devices before opening them. It signs up a fresh numbered address,
    // so no two tests share an account. It returns false if open reports a problem, which comes
    // back as a non-empty string. It also returns false if A's hub is not connected within slowMs.
    // Only A is awaited, because B only writes.
    bool openPair(qh::test::TwoDevices& pair)
    {
        pair.deviceA.hub = pair.deviceB.hub = true;
        if (!pair.open(server->baseUrl(), *control, QStringLiteral("hub%1@example.com").arg(++accounts)).isEmpty()) {
            return false;
        }
        return QTest::qWaitFor([&pair] { return pair.a->controller->vaultHub()->isConnected(); }, slowMs);
    }

private slots:
    // A non-empty string from startServer says why the server couldn't start, and it becomes the
    // failure message.
    void initTestCase()
    {
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    // Each write by B has to appear on A within 5000 ms. The writes are: create an item, rename it
    // and favour it, delete it, create a folder, and rename the folder.
    void changesOnBArriveOnA()
    {
        qh::test::TwoDevices pair;
        QVERIFY(openPair(pair));
        VaultStore& storeA = pair.a->controller->store();
        VaultStore& storeB = pair.b->controller->store();

        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "Mail");
        const auto made = wait<VaultItem>([&](auto done) {
            storeB.createItem(payload, qh::vault::ItemType::Login, std::nullopt, false, done);
        });
        QVERIFY(made.ok());
        QTRY_VERIFY_WITH_TIMEOUT(named(*pair.a, "Mail"), 5000);

        payload.setString("name", "Mail at work");
        const auto changed = wait<VaultItem>([&](auto done) {
            // The update passes the version B got back from creation. Its true argument is what
            // the check on A reads back as isFavorite.
            storeB.updateItem(made.value().id, payload, made.value().version, std::nullopt, true, done);
        });
        QVERIFY(changed.ok());
        QTRY_VERIFY_WITH_TIMEOUT(named(*pair.a, "Mail at work") && named(*pair.a, "Mail at work")->isFavorite, 5000);

        // The outer optional says whether the callback ran. An empty inner optional means the
        // deletion succeeded.
        std::optional<std::optional<ApiError>> deleted;
        storeB.deleteItem(made.value().id, [&deleted](std::optional<ApiError> error) { deleted = std::move(error); });
        QTRY_VERIFY_WITH_TIMEOUT(deleted.has_value(), slowMs);
        QVERIFY(!deleted->has_value());
        // The account is new, so A's store holds nothing else, and empty means the deletion
        // arrived.
        QTRY_VERIFY_WITH_TIMEOUT(storeA.items().empty(), 5000);

        const auto folder = wait<Folder>([&](auto done) { storeB.createFolder(QStringLiteral("Work"), done); });
        QVERIFY(folder.ok());
        // Exactly one folder is expected because this account has no others.
        QTRY_VERIFY_WITH_TIMEOUT(storeA.folders().size() == 1, 5000);
        const auto renamed = wait<Folder>(
            [&](auto done) { storeB.renameFolder(folder.value().id, QStringLiteral("Office"), done); });
        QVERIFY(renamed.ok());
        QTRY_COMPARE_WITH_TIMEOUT(storeA.folders().front().name, QStringLiteral("Office"), 5000);
    }

    // The server going away and coming back: A reconnects and catches up with what B changed
    // meanwhile, which the hub never announced.
    void aRestartedServerIsCaughtUpWith()
    {
        qh::test::TwoDevices pair;
        QVERIFY(openPair(pair));
        // Short retry delays, starting at zero, let A come back within slowMs once the server is
        // running again.
        pair.a->controller->vaultHub()->setReconnectDelays({0, 200, 500});
        QVERIFY(server->stop());
        // Stopping the server has to drop A's hub connection before the server is restarted.
        QTRY_VERIFY_WITH_TIMEOUT(!pair.a->controller->vaultHub()->isConnected(), slowMs);
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        // B writes before A is back: only a refresh on reconnecting brings it to A.
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "While away");
        const auto made = wait<VaultItem>([&](auto done) {
            pair.b->controller->store().createItem(payload, qh::vault::ItemType::Login, std::nullopt, false, done);
        });
        QVERIFY(made.ok());
        // A's reconnect is awaited only after B's write, so the item can only reach A through the
        // catch-up on reconnecting.
        QTRY_VERIFY_WITH_TIMEOUT(pair.a->controller->vaultHub()->isConnected(), slowMs);
        QTRY_VERIFY_WITH_TIMEOUT(named(*pair.a, "While away"), slowMs);
    }

    // An expired vault session: the hub's next upgrade is refused, the session is renewed and
    // the hub reconnects with the new token.
    void anExpiredSessionIsRenewed()
    {
        qh::test::TwoDevices pair;
        QVERIFY(openPair(pair));
        // The first control call expires this account's vault sessions. The second drops its hub
        // connections, so the hub must upgrade again while holding an expired token.
        QCOMPARE(control->post("/_control/expire-vault-sessions", {{"email", pair.email.toStdString()}}).status, 200);
        QCOMPARE(control->post("/_control/hub/drop", {{"email", pair.email.toStdString()}}).status, 200);
        // The first wait sees the drop and the second sees the reconnect, which can only succeed
        // once the session is renewed.
        QTRY_VERIFY_WITH_TIMEOUT(!pair.a->controller->vaultHub()->isConnected(), slowMs);
        QTRY_VERIFY_WITH_TIMEOUT(pair.a->controller->vaultHub()->isConnected(), slowMs);
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "After renewal");
        const auto made = wait<VaultItem>([&](auto done) {
            pair.b->controller->store().createItem(payload, qh::vault::ItemType::Login, std::nullopt, false, done);
        });
        QVERIFY(made.ok());
        // The item arriving shows that the connection made with the renewed token receives events.
        QTRY_VERIFY_WITH_TIMEOUT(named(*pair.a, "After renewal"), 5000);
    }

    // Locking stops the hub; unlocking starts it again.
    void theHubListensOnlyWhileUnlocked()
    {
        qh::test::TwoDevices pair;
        QVERIFY(openPair(pair));
        pair.a->controller->lock(QString());
        // The check runs right after lock with no waiting, so lock must disconnect the hub before
        // it returns.
        QVERIFY(!pair.a->controller->vaultHub()->isConnected());
        // unlock returns an empty string on success.
        QCOMPARE(pair.a->unlock(qh::test::testMasterPassword), QString());
        QTRY_VERIFY_WITH_TIMEOUT(pair.a->controller->vaultHub()->isConnected(), slowMs);
    }
};

QTEST_MAIN(TestVaultHubServer)
#include "tst_vault_hub_server.moc"
