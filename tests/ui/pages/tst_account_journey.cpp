// The main window against the stand-in server, clicked through as a user would: from an empty
// data directory to an open vault, locking and unlocking, and the pages of a blocked account.
#include "crypto/initialize.h"
#include "support/controller_fixture.h"
#include "support/page_testing.h"
#include "support/server_process.h"
#include "ui/window/app_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTest>

#include <memory>

using qh::client::Phase;
using qh::test::BlockingHttp;
using qh::test::click;
using qh::test::Device;
using qh::test::must;
using qh::test::Running;
using qh::test::ServerProcess;
using qh::test::slowMs;
using qh::test::textOf;
using qh::test::type;
using qh::ui::AppWindow;
namespace accounts = qh::test::server_accounts;

namespace {

const QString master = qh::test::testMasterPassword;

QString currentPage(const AppWindow& window)
{
    return must<QStackedWidget>(window, "pages")->currentWidget()->objectName();
}

} // namespace

class TestAccountJourney : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<BlockingHttp> control;
    int accountNumber = 0;

    QString newEmail() { return QStringLiteral("journey%1@example.com").arg(++accountNumber); }

    void postControl(const char* path, const qh::vault::OrderedJson& body)
    {
        QCOMPARE(control->post(QStringLiteral("/_control/") + path, body).status, 200);
    }

    static void showWindow(AppWindow& window)
    {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

private slots:
    void initTestCase()
    {
        // The journey clicks through pages faster than a person could; a page that has just
        // appeared would drop those clicks for the double-click interval.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
        qh::crypto::ensureInitialized();
        server = std::make_unique<ServerProcess>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        control = std::make_unique<BlockingHttp>(server->baseUrl());
    }

    void newUserReachesAnOpenVault()
    {
        Device device;
        Running app(device, server->baseUrl());
        AppWindow window(*app.controller);
        showWindow(window);
        app.controller->start();
        QCOMPARE(currentPage(window), QStringLiteral("signInPage"));

        const QString email = newEmail();
        click(window, "showCreate");
        type(window, "firstName", QStringLiteral("Robin"));
        type(window, "newEmail", email);
        type(window, "newAccountPassword", accounts::defaultPassword);
        type(window, "confirmAccountPassword", accounts::defaultPassword);
        click(window, "createAccount");
        QTRY_COMPARE_WITH_TIMEOUT(textOf(window, "signInTitle"), QStringLiteral("Check your email"), slowMs);
        type(window, "verifyCode", accounts::latestCode(*control, email));
        click(window, "verifyEmail");
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), QStringLiteral("setupPage"), slowMs);
        QCOMPARE(textOf(window, "setupAccount"), email);
        QVERIFY(must<QLineEdit>(window, "newMasterPassword")->hasFocus());

        type(window, "newMasterPassword", master.left(11));
        QCOMPARE(textOf(window, "setupBlocker"), QStringLiteral("Use at least 12 characters (11/12)."));
        type(window, "newMasterPassword", master);
        type(window, "confirmMasterPassword", master + QStringLiteral("!"));
        // The real estimator rates the master password; only then does the next rule speak.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(window, "setupBlocker"), QStringLiteral("The two passwords don't match."),
                                  slowMs);
        QVERIFY(textOf(window, "strengthLabel").startsWith(QStringLiteral("Very strong")));
        type(window, "confirmMasterPassword", master);
        QVERIFY(!must<QPushButton>(window, "createVault")->isEnabled());
        QTest::mouseClick(must<QLabel>(window, "acknowledgeText"), Qt::LeftButton);
        QVERIFY(must<QPushButton>(window, "createVault")->isEnabled());
        click(window, "createVault");
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), QStringLiteral("vaultPage"), slowMs);

        click(window, "lock");
        QCOMPARE(currentPage(window), QStringLiteral("unlockPage"));
        QCOMPARE(textOf(window, "unlockAccount"), QStringLiteral("Signed in as %1").arg(email));
        type(window, "masterPassword", QStringLiteral("not the master password"));
        click(window, "unlock");
        QTRY_COMPARE_WITH_TIMEOUT(textOf(window, "unlockError"), QStringLiteral("Incorrect master password."), slowMs);
        QCOMPARE(currentPage(window), QStringLiteral("unlockPage"));
        // The field opens again once the server has said that attempt started no pause.
        QTRY_VERIFY_WITH_TIMEOUT(must<QLineEdit>(window, "masterPassword")->isEnabled(), slowMs);
        type(window, "masterPassword", master);
        QTest::keyClick(must<QLineEdit>(window, "masterPassword"), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), QStringLiteral("vaultPage"), slowMs);
        QCOMPARE(app.phase(), Phase::Unlocked);
    }

    void offlineUnlockOpensTheSavedCopy()
    {
        Device device;
        {
            Running first(device, server->baseUrl());
            QCOMPARE(first.openNewVault(*control, newEmail()), QString());
        }
        // Nothing listens on port 1: every request fails as it does without a network.
        Running app(device, QUrl(QStringLiteral("http://127.0.0.1:1")));
        AppWindow window(*app.controller);
        showWindow(window);
        app.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), QStringLiteral("unlockPage"), slowMs);
        QCOMPARE(textOf(window, "unlockOffline"),
                 QStringLiteral("You're offline. Unlock opens the copy saved on this PC, read-only, until Passwords "
                                "can sync again."));
        QVERIFY(must<QLabel>(window, "unlockOffline")->isVisible());
        type(window, "masterPassword", master);
        click(window, "unlock");
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), QStringLiteral("vaultPage"), slowMs);
        // The open vault says it is the saved copy, which cannot change until Passwords syncs again.
        QTRY_VERIFY_WITH_TIMEOUT(textOf(window, "vaultBanner").startsWith(QStringLiteral("Offline: read-only.")),
                                 slowMs);
    }

    // Locked while the server is away: once it answers again the page stops saying "offline",
    // without emptying the field, and unlocking opens the vault online.
    void theUnlockPageSeesTheServerComeBack()
    {
        Device device;
        {
            Running first(device, server->baseUrl());
            QCOMPARE(first.openNewVault(*control, newEmail()), QString());
        }
        QVERIFY(server->stop());
        Running app(device, server->baseUrl());
        app.controller->setOnlineCheckDelays({50});
        AppWindow window(*app.controller);
        showWindow(window);
        app.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), QStringLiteral("unlockPage"), slowMs);
        QVERIFY(must<QLabel>(window, "unlockOffline")->isVisible());
        type(window, "masterPassword", master.left(5));

        QVERIFY2(server->start(), qPrintable(server->errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(!must<QLabel>(window, "unlockOffline")->isVisible(), slowMs);
        QVERIFY(!app.controller->offline());
        QCOMPARE(must<QLineEdit>(window, "masterPassword")->text(), master.left(5));
        type(window, "masterPassword", master);
        click(window, "unlock");
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), QStringLiteral("vaultPage"), slowMs);
        QVERIFY(app.controller->session().token().has_value()); // opened by the server, not from the copy
    }

    void maintenanceUntilTryAgainSucceeds()
    {
        Device device;
        Running app(device, server->baseUrl());
        QCOMPARE(app.signUp(*control, newEmail()), QString());
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::NeedsSetup, slowMs);
        AppWindow window(*app.controller);
        showWindow(window);

        postControl("maintenance", {{"message", "Back after the upgrade."}, {"until", "2030-01-01T10:00:00Z"}});
        app.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(textOf(window, "statusTitle"), QStringLiteral("Down for maintenance"), slowMs);
        QCOMPARE(currentPage(window), QStringLiteral("statusPage"));
        QCOMPARE(textOf(window, "statusMessage"), QStringLiteral("Back after the upgrade."));
        QVERIFY(textOf(window, "statusHint").startsWith(QStringLiteral("Expected back by ")));
        QVERIFY(must<QPushButton>(window, "statusRetry")->isVisible());
        QVERIFY(!must<QPushButton>(window, "statusSignOut")->isVisible());

        click(window, "statusRetry");
        QTRY_COMPARE_WITH_TIMEOUT(textOf(window, "statusTitle"), QStringLiteral("Down for maintenance"), slowMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::Maintenance, slowMs);
        postControl("maintenance", {{"enabled", false}});
        click(window, "statusRetry");
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), QStringLiteral("setupPage"), slowMs);
    }

    void closedAccountOffersOnlySignOut_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // The message is the service's own sentence.
        QTest::newRow("suspended") << "suspended"
                                   << "Your Passwords access is suspended"
                                   << "This account is suspended.";
        QTest::newRow("erased") << "erased"
                                << "This Passwords account was deleted"
                                << "This account has been erased.";
    }

    void closedAccountOffersOnlySignOut()
    {
        QFETCH(QString, status);
        QFETCH(QString, title);
        QFETCH(QString, message);

        Device device;
        const QString email = newEmail();
        Running app(device, server->baseUrl());
        QCOMPARE(app.signUp(*control, email), QString());
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::NeedsSetup, slowMs);
        AppWindow window(*app.controller);
        showWindow(window);

        postControl("account", {{"email", email.toStdString()}, {"status", status.toStdString()}});
        app.controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::AccountClosed, slowMs);
        QCOMPARE(currentPage(window), QStringLiteral("statusPage"));
        QCOMPARE(textOf(window, "statusTitle"), title);
        QCOMPARE(textOf(window, "statusMessage"), message);
        QCOMPARE(textOf(window, "statusHint"),
                 QStringLiteral("If you think this is a mistake, contact Tarnwick support."));
        QVERIFY(!must<QPushButton>(window, "statusRetry")->isVisible());

        click(window, "statusSignOut");
        click(window, "statusSignOutYes");
        QCOMPARE(currentPage(window), QStringLiteral("signInPage"));
        QCOMPARE(app.phase(), Phase::SignedOut);
    }
};

QTEST_MAIN(TestAccountJourney)
#include "tst_account_journey.moc"
