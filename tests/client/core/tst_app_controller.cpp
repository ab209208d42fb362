// The controller through the real transport against the stand-in server.
#include "client/access/qt_http_transport.h"
#include "client/core/app_controller.h"
#include "crypto/initialize.h"
#include "support/blocking_http.h"
#include "support/controller_fixture.h"
#include "support/server_accounts.h"
#include "support/server_process.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace qh::client;
using qh::test::BlockingHttp;
using qh::test::ServerProcess;
namespace accounts = qh::test::server_accounts;

Q_DECLARE_METATYPE(qh::client::Phase)

using qh::test::Device;
using qh::test::Running;
using qh::test::slowMs;
const QString master = qh::test::testMasterPassword;

class TestAppController : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<BlockingHttp> control;
    int accountNumber = 0;

    QString newEmail() { return QStringLiteral("user%1@example.com").arg(++accountNumber); }

    void signUp(Running& app, const QString& email) { QCOMPARE(app.signUp(*control, email), QString()); }

    void signUpToSetup(Running& app, const QString& email)
    {
        app.controller->start();
        signUp(app, email);
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::NeedsSetup, slowMs);
    }

    void postControl(const char* path, const qh::vault::OrderedJson& body)
    {
        QCOMPARE(control->post(QStringLiteral("/_control/") + path, body).status, 200);
    }

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init()
    {
        server = std::make_unique<ServerProcess>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        control = std::make_unique<BlockingHttp>(server->baseUrl());
    }

    void cleanup()
    {
        control.reset();
        server.reset();
    }

    void newUserToOpenVaultAndBack()
    {
        Device device;
        Running app(device, server->baseUrl());
        app.controller->start();
        QCOMPARE(app.phase(), Phase::SignedOut);

        const QString email = newEmail();
        signUp(app, email);
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::NeedsSetup, 30000);
        QCOMPARE(app.phases.at(1), Phase::Loading);
        QVERIFY(QFile::exists(device.file("session.bin")));
        QCOMPARE(app.controller->displayEmail(), email);
        QVERIFY(app.controller->accountId().has_value());

        QCOMPARE(app.createVault(master), QString());
        QCOMPARE(app.phase(), Phase::Unlocked);
        QTRY_VERIFY(QFile::exists(device.file("vault-cache.json"))); // written in the background

        app.controller->lock(QString());
        QCOMPARE(app.phase(), Phase::Locked);
        QVERIFY(!app.controller->session().hasKeys());

        QCOMPARE(app.unlock(QStringLiteral("not the password")), QStringLiteral("Incorrect master password."));
        QCOMPARE(app.phase(), Phase::Locked);
        QCOMPARE(app.unlock(master), QString());
        QCOMPARE(app.phase(), Phase::Unlocked);

        app.controller->signOut();
        QCOMPARE(app.phase(), Phase::SignedOut);
        QVERIFY(!QFile::exists(device.file("session.bin")));
        QVERIFY(!QFile::exists(device.file("vault-cache.json")));
    }

    void savedSignInLoadsToLockedAndOpensOfflineLater()
    {
        Device device;
        {
            Running first(device, server->baseUrl());
            QCOMPARE(first.openNewVault(*control, newEmail()), QString());
        }
        {
            Running again(device, server->baseUrl());
            again.controller->start();
            QCOMPARE(again.phase(), Phase::Loading);
            QTRY_COMPARE_WITH_TIMEOUT(again.phase(), Phase::Locked, 30000);
            QVERIFY(!again.controller->offline());
        }

        QVERIFY(server->stop());
        Running offline(device, server->baseUrl());
        offline.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(offline.phase(), Phase::Locked, 30000);
        QVERIFY(offline.controller->offline());
        QVERIFY(!offline.controller->readOnlyReason().isEmpty());
        QCOMPARE(offline.unlock(QStringLiteral("wrong")), QStringLiteral("Incorrect master password."));
        QCOMPARE(offline.unlock(master), QString());
        QCOMPARE(offline.phase(), Phase::Unlocked);
        QVERIFY(!offline.controller->session().token().has_value());
    }

    // The server stops while the vault is open: once the hub can't get back in and a download
    // fails too, the vault is read-only offline; it syncs again once the server is back.
    void aStoppedServerTakesTheOpenVaultOffline()
    {
        Device device;
        device.hub = true;
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, newEmail()), QString());
        VaultHub* hub = app.controller->vaultHub();
        QVERIFY(hub);
        hub->setReconnectDelays({0, 100});
        hub->setJitter([](int delay) { return delay; });
        QTRY_VERIFY_WITH_TIMEOUT(hub->isConnected(), slowMs);
        QVERIFY(app.controller->readOnlyReason().isEmpty());

        QVERIFY(server->stop());
        QTRY_VERIFY_WITH_TIMEOUT(app.controller->offline(), slowMs);
        QCOMPARE(app.controller->readOnlyReason(),
                 QStringLiteral("You're offline. Changes can be made once Passwords can sync again."));
        QCOMPARE(app.phase(), Phase::Unlocked);

        QVERIFY2(server->start(), qPrintable(server->errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(!app.controller->offline(), slowMs);
        QVERIFY(app.controller->readOnlyReason().isEmpty());
    }

    void offlineWithoutCacheCannotStart()
    {
        Device device;
        {
            Running first(device, server->baseUrl());
            signUpToSetup(first, newEmail());
        }
        QVERIFY(server->stop());
        Running offline(device, server->baseUrl());
        offline.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(offline.phase(), Phase::StartFailed, 30000);
        QCOMPARE(offline.controller->state().message, QStringLiteral("Can't reach Passwords. Check your connection."));
    }

    void closedAccounts_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("erased");
        QTest::newRow("suspended keeps the cache") << "suspended" << false;
        QTest::newRow("erased wipes the cache") << "erased" << true;
    }

    void closedAccounts()
    {
        QFETCH(QString, status);
        QFETCH(bool, erased);
        Device device;
        const QString email = newEmail();
        {
            Running first(device, server->baseUrl());
            QCOMPARE(first.openNewVault(*control, email), QString());
        }
        QVERIFY(QFile::exists(device.file("vault-cache.json")));
        postControl("account", {{"email", email.toStdString()}, {"status", status.toStdString()}});

        Running app(device, server->baseUrl());
        app.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::AccountClosed, 30000);
        QCOMPARE(app.controller->state().erased, erased);
        QCOMPARE(QFile::exists(device.file("vault-cache.json")), !erased);
    }

    void maintenanceThenTryAgain()
    {
        Device device;
        Running app(device, server->baseUrl());
        signUpToSetup(app, newEmail());

        postControl("maintenance", {{"message", "Back soon."}, {"until", "2030-01-01T10:00:00Z"}});
        app.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::Maintenance, 30000);
        QCOMPARE(app.controller->state().message, QStringLiteral("Back soon."));
        QCOMPARE(app.controller->state().until, std::optional<QString>("2030-01-01T10:00:00Z"));

        postControl("maintenance", {{"enabled", false}});
        app.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::NeedsSetup, 30000);
    }

    void otherLoadFailureIsStartFailed()
    {
        Device device;
        Running app(device, server->baseUrl());
        signUpToSetup(app, newEmail());
        postControl("inject", {{"pathPrefix", "/api/me"}, {"status", 500}, {"body", "<html>down</html>"}});
        app.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::StartFailed, 30000);
        QCOMPARE(app.controller->state().message, QStringLiteral("Passwords couldn't start."));
    }

    void refusedRefreshWhileUnlockedEndsTheSession()
    {
        Device device;
        const QString email = newEmail();
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, email), QString());
        // The first sync must be over, or it would use up the token refresh under test.
        QTRY_VERIFY_WITH_TIMEOUT(!app.controller->store().syncing(), slowMs);

        postControl("expire-tokens", {{"email", email.toStdString()}});
        postControl(
            "inject",
            {{"pathPrefix", "/account/connect/token"}, {"status", 400}, {"body", {{"error", "invalid_grant"}}}});
        bool refreshed = false;
        app.controller->store().refresh([&refreshed] { refreshed = true; });
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::SignedOut, 30000);
        QCOMPARE(app.controller->state().message, QStringLiteral("Your session ended. Please sign in again."));
        QVERIFY(refreshed);
        QVERIFY(!QFile::exists(device.file("session.bin")));
        QVERIFY(!QFile::exists(device.file("vault-cache.json")));
    }

    void expiredAccessTokenIsRefreshedQuietly()
    {
        Device device;
        const QString email = newEmail();
        Running app(device, server->baseUrl());
        signUpToSetup(app, email);
        postControl("expire-tokens", {{"email", email.toStdString()}});
        QCOMPARE(app.createVault(master), QString());
        QCOMPARE(app.phase(), Phase::Unlocked);
    }

    void signOutDuringUnlockDropsItsCompletion()
    {
        Device device;
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, newEmail()), QString());
        app.controller->lock(QString());

        bool completed = false;
        app.controller->unlock(master, [&completed](QString) { completed = true; });
        app.controller->signOut();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(!completed);
        QCOMPARE(app.phase(), Phase::SignedOut);
        QVERIFY(!app.controller->session().hasKeys());
    }

    void secondSetupFindsTheVaultAndMovesToUnlock()
    {
        Device deviceA;
        Device deviceB;
        const QString email = newEmail();
        Running a(deviceA, server->baseUrl());
        signUpToSetup(a, email);

        Running b(deviceB, server->baseUrl());
        b.controller->start();
        std::optional<std::optional<AccountError>> signedIn;
        b.controller->signIn(email, accounts::defaultPassword,
                             [&signedIn](std::optional<AccountError> error) { signedIn = std::move(error); });
        QTRY_VERIFY_WITH_TIMEOUT(signedIn.has_value(), 30000);
        QVERIFY(!signedIn->has_value());
        QTRY_COMPARE_WITH_TIMEOUT(b.phase(), Phase::NeedsSetup, 30000);

        QCOMPARE(a.createVault(master), QString());
        QCOMPARE(b.createVault(QStringLiteral("another master password")),
                 QStringLiteral("This account already has a vault. Unlock it instead."));
        QTRY_COMPARE_WITH_TIMEOUT(b.phase(), Phase::Locked, 30000);
        QCOMPARE(b.unlock(master), QString());
    }

    void tryAgainWhileUnlockedStaysUnlocked()
    {
        Device device;
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, newEmail()), QString());
        app.phases.clear();
        app.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::Unlocked, slowMs);
        QCOMPARE(app.phases, std::vector<Phase>({Phase::Loading, Phase::Unlocked}));
    }

    void refusedAccountLoadWipesAndSignsOut()
    {
        Device device;
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, newEmail()), QString());
        app.controller->lock(QString());
        postControl("inject", {{"pathPrefix", "/api/me"}, {"status", 401}, {"body", {{"error", "unauthorized"}}}});
        app.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::SignedOut, slowMs);
        QVERIFY(app.controller->state().message.isEmpty());
        QVERIFY(!QFile::exists(device.file("vault-cache.json")));
        QVERIFY(!QFile::exists(device.file("session.bin")));
    }

    void suspensionWhileUnlockedClosesTheVault()
    {
        Device device;
        const QString email = newEmail();
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, email), QString());
        postControl("account", {{"email", email.toStdString()}, {"status", "suspended"}});
        app.controller->store().refresh([] {});
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::AccountClosed, slowMs);
        QVERIFY(!app.controller->state().erased);
        QVERIFY(!app.controller->session().hasKeys());
        QVERIFY(QFile::exists(device.file("vault-cache.json")));
    }

    void wrongAccountPasswordKeepsTheUserSignedOut()
    {
        Device device;
        const QString email = newEmail();
        Running setup(device, server->baseUrl());
        setup.controller->start();
        signUp(setup, email);
        setup.controller->signOut();

        std::optional<std::optional<AccountError>> outcome;
        setup.controller->signIn(email, QStringLiteral("wrong password"),
                                 [&outcome](std::optional<AccountError> error) { outcome = std::move(error); });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 30000);
        QVERIFY(outcome->has_value());
        QCOMPARE((*outcome)->message, QStringLiteral("Incorrect email or Tarnwick account password."));
        QCOMPARE(setup.phase(), Phase::SignedOut);
    }
};

QTEST_GUILESS_MAIN(TestAppController)
#include "tst_app_controller.moc"
