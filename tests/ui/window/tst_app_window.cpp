// The main window follows the real controller through every phase, driven by scripted services.
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "ui/pages/sign_in_page.h"
#include "ui/window/about_dialog.h"
#include "ui/window/app_window.h"
#include "ui/window/notice_label.h"
#include "ui/window/widget_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

using qh::client::Phase;
using qh::test::ControllerDriver;
using Reach = ControllerDriver::Reach;
using qh::test::must;
using qh::test::textOf;
using qh::test::type;

namespace {

QWidget* currentPage(qh::ui::AppWindow& window)
{
    // The window's pages sit in a stacked widget named "pages"; the current one is the page shown.
    return window.findChild<QStackedWidget*>(QStringLiteral("pages"))->currentWidget();
}

// Where a widget's centre is in its window, for events that find their widget as the system would.
QPoint centreOf(const QWidget* widget)
{
    return widget->mapTo(widget->window(), widget->rect().center());
}

void setDoubleClickInterval(int milliseconds)
{
    // A global style hint that affects the whole application, which is why init resets it before
    // each test.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(milliseconds);
}

} // namespace

// Declared as metatypes so Reach and Phase can be used as QTest data columns.
Q_DECLARE_METATYPE(Reach)
Q_DECLARE_METATYPE(qh::client::Phase)

class TestAppWindow : public QObject
{
    Q_OBJECT

private slots:
    // A test acts faster than a person can; only the tests of the moment after a page change
    // use a double-click interval.
    void init() { setDoubleClickInterval(0); }

    // Each row names a phase the driver can reach, the page the window must show for it, and a
    // title label with its text. Several phases share statusPage and are told apart only by the
    // title.
    void showsThePageOfEachPhase_data()
    {
        QTest::addColumn<Reach>("target");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("titleLabel");
        QTest::addColumn<QString>("title");

        QTest::newRow("signed out") << Reach::SignedOut << Phase::SignedOut << "signInPage"
                                    << "signInTitle"
                                    << "Sign in to Passwords";
        QTest::newRow("loading") << Reach::Loading << Phase::Loading << "statusPage"
                                 << "statusTitle"
                                 << "Loading…";
        QTest::newRow("needs setup") << Reach::NeedsSetup << Phase::NeedsSetup << "setupPage"
                                     << "setupTitle"
                                     << "Set your master password";
        QTest::newRow("locked") << Reach::Locked << Phase::Locked << "unlockPage"
                                << "unlockTitle"
                                << "Unlock your vault";
        QTest::newRow("unlocked") << Reach::Unlocked << Phase::Unlocked << "vaultPage"
                                  << "vaultAccount"
                                  << "ada@example.com";
        QTest::newRow("account closed") << Reach::AccountClosed << Phase::AccountClosed << "statusPage"
                                        << "statusTitle"
                                        << "Your Passwords access is suspended";
        QTest::newRow("maintenance") << Reach::Maintenance << Phase::Maintenance << "statusPage"
                                     << "statusTitle"
                                     << "Down for maintenance";
        QTest::newRow("start failed") << Reach::StartFailed << Phase::StartFailed << "statusPage"
                                      << "statusTitle"
                                      << "Passwords couldn't start";
    }

    void showsThePageOfEachPhase()
    {
        QFETCH(Reach, target);
        QFETCH(Phase, phase);
        QFETCH(QString, page);
        QFETCH(QString, titleLabel);
        QFETCH(QString, title);

        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        // reach scripts the service answers needed to get to the target phase and returns false
        // when it can't.
        QVERIFY(driver.reach(target));
        QCOMPARE(driver.app().state().phase, phase);
        QCOMPARE(currentPage(window)->objectName(), page);
        QCOMPARE(window.findChild<QLabel*>(titleLabel)->text(), title);
    }

    void accountPagesNameTheAccount_data()
    {
        QTest::addColumn<Reach>("target");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::newRow("setup") << Reach::NeedsSetup << "setupAccount"
                               << "ada@example.com";
        QTest::newRow("unlock") << Reach::Locked << "unlockAccount"
                                << "Signed in as ada@example.com";
    }

    void accountPagesNameTheAccount()
    {
        QFETCH(Reach, target);
        QFETCH(QString, label);
        QFETCH(QString, text);

        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        QVERIFY(driver.reach(target));
        auto* account = window.findChild<QLabel*>(label);
        // The label must be shown on its page, not only hold the text.
        QVERIFY(account->isVisible());
        QCOMPARE(account->text(), text);
    }

    // The window is built after signIn has moved the controller on, so it must pick its first page
    // from the current phase, here the status page, instead of waiting for a change.
    void firstPageFollowsThePhaseAtConstruction()
    {
        ControllerDriver driver;
        QVERIFY(driver.signIn());
        qh::ui::AppWindow window(driver.app());
        QCOMPARE(currentPage(window)->objectName(), QStringLiteral("statusPage"));
    }

    void lockingShowsTheUnlockPage_data()
    {
        QTest::addColumn<bool>("byButton");
        QTest::addColumn<QString>("message");
        // An empty message means the unlock page must show no notice at all.
        QTest::newRow("Lock button") << true << QString();
        QTest::newRow("locked with a reason") << false
                                              << "Your master password was changed on another device. Unlock "
                                                 "with the new one.";
    }

    void lockingShowsTheUnlockPage()
    {
        QFETCH(bool, byButton);
        QFETCH(QString, message);

        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        QVERIFY(driver.toUnlocked());
        QCOMPARE(currentPage(window)->objectName(), QStringLiteral("vaultPage"));

        if (byButton) {
            QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("lock")), Qt::LeftButton);
        } else {
            // Locking with a reason shows that reason as the unlock page's notice.
            driver.app().lock(message);
        }
        QCOMPARE(driver.app().state().phase, Phase::Locked);
        QCOMPARE(currentPage(window)->objectName(), QStringLiteral("unlockPage"));
        auto* notice = window.findChild<QLabel*>(QStringLiteral("unlockError"));
        QCOMPARE(notice->isVisible(), !message.isEmpty());
        QCOMPARE(notice->text(), message);
    }

    void signOutButtonsSignOut_data()
    {
        QTest::addColumn<Reach>("target");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("confirm"); // empty: signs out at once
        // An empty confirm column means the first click signs out; otherwise the phase must stay
        // unchanged until the confirm button is pressed.
        QTest::newRow("setup") << Reach::NeedsSetup << "setupSignOut" << "";
        // The vault's copy on this computer goes with it: asked first.
        QTest::newRow("unlock") << Reach::Locked << "unlockSignOut" << "unlockSignOutYes";
        QTest::newRow("status") << Reach::StartFailed << "statusSignOut" << "statusSignOutYes";
    }

    void signOutButtonsSignOut()
    {
        QFETCH(Reach, target);
        QFETCH(QString, button);
        QFETCH(QString, confirm);

        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        QVERIFY(driver.reach(target));
        const Phase before = driver.app().state().phase;
        QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
        if (!confirm.isEmpty()) {
            QCOMPARE(driver.app().state().phase, before);
            QTest::mouseClick(window.findChild<QPushButton*>(confirm), Qt::LeftButton);
        }
        QCOMPARE(driver.app().state().phase, Phase::SignedOut);
        QCOMPARE(currentPage(window)->objectName(), QStringLiteral("signInPage"));
        // Signing out by choice leaves the sign-in page without an error.
        QVERIFY(window.findChild<QLabel*>(QStringLiteral("signInError"))->isHidden());
    }

    void doubleClickOnSignInLeavesTheUnlockPageAlone()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        // Mouse and key events below go to the window handle, which needs an active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        driver.app().start();
        type(window, "accountEmail", QString::fromLatin1(ControllerDriver::email));
        type(window, "accountPassword", QStringLiteral("account password"));
        // The next request is answered at once with a locked vault, so the first click of the
        // double-click completes sign-in before the second click arrives.
        driver.answerAtOnce(ControllerDriver::lockedVault);
        // Filters go on the unlock page and on each child it has now; widgets added later are not
        // counted.
        PressRecorder unlockPage(must<QWidget>(window, "unlockPage"));

        const QPoint signIn = centreOf(must<QPushButton>(window, "signIn"));
        setDoubleClickInterval(400);
        // Sent to the window handle at window coordinates, so each click finds its widget by
        // position as the system would, and the second click lands over the page the first one
        // opened.
        QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, signIn);
        QCOMPARE(driver.app().state().phase, Phase::Locked);
        QCOMPARE(currentPage(window)->objectName(), QStringLiteral("unlockPage"));
        // The second click must not reach whatever the first one brought under the pointer:
        // depending on the notices shown, that is "Sign out".
        QCOMPARE(unlockPage.presses, 0);

        // Once the moment has passed, the page takes clicks again.
        QTRY_VERIFY((QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, signIn), unlockPage.presses > 0));
    }

    void doubleClickAsTheNewVaultOpensLeavesItOpen()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(driver.toSetup());
        const QString master = QStringLiteral("correct horse battery staple");
        type(window, "newMasterPassword", master);
        type(window, "confirmMasterPassword", master);
        must<QCheckBox>(window, "acknowledge")->setChecked(true);
        auto* create = must<QPushButton>(window, "createVault");
        // A long wait, since the create button may take a while to become enabled.
        QTRY_VERIFY_WITH_TIMEOUT(create->isEnabled(), 120000);
        PressRecorder vaultPage(must<QWidget>(window, "vaultPage"));

        const QPoint at = centreOf(create);
        setDoubleClickInterval(400);
        // A single click starts creation; driver.answer then replies to the /vault/init request it
        // sent.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
        QVERIFY(driver.answer("/vault/init", 200, "{\"vaultId\":\"vault-1\",\"vaultSession\":\"vault-session\"}"));
        QCOMPARE(currentPage(window)->objectName(), QStringLiteral("vaultPage"));
        // A double click on the page that has just opened: its "Lock" and "Sign out" sit near.
        QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(vaultPage.presses, 0);
        QCOMPARE(driver.app().state().phase, Phase::Unlocked);
    }

    void enterPressesQueuedOnTheVerifyFormStayThere()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        driver.app().start();
        auto* signInPage = window.findChild<qh::ui::SignInPage*>();
        signInPage->setMode(qh::ui::SignInPage::CreateAccount);
        type(window, "newEmail", QString::fromLatin1(ControllerDriver::email));
        signInPage->setMode(qh::ui::SignInPage::VerifyEmail);
        type(window, "verifyCode", QStringLiteral("123456"));
        // hasVault false sends the verified account on to the setup page.
        driver.answerAtOnce("{\"hasVault\":false}");

        setDoubleClickInterval(400);
        // Five Returns in quick succession: the first submits the code, and the rest arrive while
        // the setup page is already showing.
        for (int press = 0; press < 5; ++press) {
            QTest::keyClick(window.windowHandle(), Qt::Key_Return);
        }
        QCOMPARE(currentPage(window)->objectName(), QStringLiteral("setupPage"));
        // The page starts clean: nothing was submitted and the keyboard is where it begins.
        QVERIFY(must<QLineEdit>(window, "newMasterPassword")->hasFocus());
        QVERIFY(must<QLabel>(window, "setupError")->isHidden());
    }

    void signInWaitCanBeCancelled()
    {
        // The login request is left unanswered until the cancel button has been pressed.
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        driver.app().start();
        type(window, "accountEmail", QString::fromLatin1(ControllerDriver::email));
        type(window, "accountPassword", QStringLiteral("account password"));
        QTest::mouseClick(must<QPushButton>(window, "signIn"), Qt::LeftButton);
        // Waits until the login request has been sent, so the wait is in progress when cancel is
        // pressed.
        QVERIFY(driver.waitFor("/api/v1/auth/login"));
        QVERIFY(must<QWidget>(window, "signInActivity")->isVisible());

        QTest::mouseClick(must<QPushButton>(window, "cancelRequest"), Qt::LeftButton);
        auto* page = window.findChild<qh::ui::SignInPage*>();
        QVERIFY(!page->busy());
        QVERIFY(!must<QWidget>(window, "signInActivity")->isVisible());
        QVERIFY(window.findChild<QLabel*>(QStringLiteral("signInError"))->isHidden());
        QVERIFY(must<QLineEdit>(window, "accountPassword")->isEnabled());
        // After cancelling, the keyboard goes back to the sign-in button.
        QVERIFY(must<QPushButton>(window, "signIn")->hasFocus());

        // The answer that comes after all signs nobody in.
        driver.transport.answerUrl("/api/v1/auth/login", 200, ControllerDriver::codeBody);
        QCOMPARE(driver.transport.countSent("/connect/token"), 0);
        QCOMPARE(driver.app().state().phase, Phase::SignedOut);
        QCOMPARE(currentPage(window)->objectName(), QStringLiteral("signInPage"));
    }

    void signInWaitTimesOut()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        driver.app().start();
        auto* page = window.findChild<qh::ui::SignInPage*>();
        // A short request timeout, so QTRY_COMPARE's default wait covers the page giving up.
        page->setRequestTimeout(50);
        type(window, "accountEmail", QString::fromLatin1(ControllerDriver::email));
        type(window, "accountPassword", QStringLiteral("account password"));
        must<QLineEdit>(window, "accountPassword")->setFocus();
        // Enter in the password field submits the form, and the focus is expected back there after
        // the timeout.
        QTest::keyClick(must<QLineEdit>(window, "accountPassword"), Qt::Key_Return);
        QVERIFY(page->busy());

        // The service never answers: the page gives up with the sentence of a lost connection.
        auto* error = must<QLabel>(window, "signInError");
        QTRY_COMPARE(error->text(), QStringLiteral("Can't reach Tarnwick. Check your connection and try again."));
        QVERIFY(error->isVisible());
        QVERIFY(!page->busy());
        // Back where Enter was pressed, for another try.
        QVERIFY(must<QLineEdit>(window, "accountPassword")->hasFocus());
        // The answer that arrives after the timeout is ignored, just as after a cancel.
        driver.transport.answerUrl("/api/v1/auth/login", 200, ControllerDriver::codeBody);
        QCOMPARE(driver.transport.countSent("/connect/token"), 0);
        QCOMPARE(driver.app().state().phase, Phase::SignedOut);
    }

    void signOutEmptiesEveryForm()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        driver.app().start();
        auto* signInPage = window.findChild<qh::ui::SignInPage*>();
        // The sign-in form gets a different address from the one on the create-account form, so
        // each field holds its own text to be cleared.
        type(window, "accountEmail", QStringLiteral("someone.else@example.com"));
        signInPage->setMode(qh::ui::SignInPage::CreateAccount);
        type(window, "firstName", QStringLiteral("Ada"));
        type(window, "lastName", QStringLiteral("Lovelace"));
        type(window, "newEmail", QString::fromLatin1(ControllerDriver::email));
        type(window, "newAccountPassword", QStringLiteral("account password"));
        signInPage->setMode(qh::ui::SignInPage::VerifyEmail);
        type(window, "verifyCode", QStringLiteral("123456"));
        driver.answerAtOnce("{\"hasVault\":false}");
        QTest::keyClick(must<QLineEdit>(window, "verifyCode"), Qt::Key_Return);
        QCOMPARE(currentPage(window)->objectName(), QStringLiteral("setupPage"));
        // Half a master password is left typed on the setup page when the user signs out.
        type(window, "newMasterPassword", QStringLiteral("half a master password"));

        QTest::mouseClick(must<QPushButton>(window, "setupSignOut"), Qt::LeftButton);
        QCOMPARE(currentPage(window)->objectName(), QStringLiteral("signInPage"));
        // Every line edit in the window, on every page, must be empty after signing out.
        for (const QLineEdit* field : window.findChildren<QLineEdit*>()) {
            QVERIFY2(field->text().isEmpty(), qPrintable(field->objectName()));
        }
    }

    void vaultPageSaysWhatLimitsIt_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<int>("itemsAnswer"); // 0: the sync finds no connection
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("writeBlock");
        // Offline shows a banner and no write block; the read-only account shows only the write
        // block.
        QTest::newRow("offline") << QByteArray(ControllerDriver::activeStatus) << 0 << "Offline: read-only." << QString();
        QTest::newRow("read-only account")
            << QByteArray("{\"status\":\"active\",\"readOnly\":true,\"unlockAllowed\":true}") << 200 << QString()
            << "Your account is read-only: items can be viewed and copied, not changed.";
        QTest::newRow("neither") << QByteArray(ControllerDriver::activeStatus) << 200 << QString() << QString();
    }

    void vaultPageSaysWhatLimitsIt()
    {
        QFETCH(QByteArray, status);
        QFETCH(int, itemsAnswer);
        QFETCH(QString, banner);
        QFETCH(QString, writeBlock);

        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        QVERIFY(driver.signIn());
        // The status answer sets what limits the vault, and hasVault false leads to setup, then to
        // a new vault.
        QVERIFY(driver.load(status, "{\"hasVault\":false}"));
        driver.app().createVault(QStringLiteral("correct horse battery staple"), [](const QString&) {});
        QVERIFY(driver.answer("/vault/init", 200, "{\"vaultId\":\"vault-1\",\"vaultSession\":\"vault-session\"}"));
        QCOMPARE(currentPage(window)->objectName(), QStringLiteral("vaultPage"));
        // The item list is answered with the row's status; folders are asked for only after a
        // successful item answer.
        QVERIFY(driver.answer("/items", itemsAnswer, "[]"));
        if (itemsAnswer == 200) {
            QVERIFY(driver.answer("/folders", 200, "[]"));
        }
        // The sync must finish before the banner and write block are read.
        QTRY_VERIFY(!driver.app().store().syncing());
        QCOMPARE(textOf(window, "vaultBanner"), banner);
        QCOMPARE(textOf(window, "vaultWriteBlock"), writeBlock);
        QCOMPARE(must<QLabel>(window, "vaultWriteBlock")->isVisible(), !writeBlock.isEmpty());
        // Writing controls are there only when writing is possible.
        QCOMPARE(must<QWidget>(window, "openFolders")->isVisible(), banner.isEmpty() && writeBlock.isEmpty());
    }

    void everyControlIsReachableAtTheSmallestSize_data()
    {
        QTest::addColumn<Reach>("target");
        // -1 marks a page without sign-in modes.
        QTest::addColumn<int>("mode"); // of the sign-in page
        QTest::newRow("sign in") << Reach::SignedOut << int(qh::ui::SignInPage::SignIn);
        QTest::newRow("create account") << Reach::SignedOut << int(qh::ui::SignInPage::CreateAccount);
        QTest::newRow("verify e-mail") << Reach::SignedOut << int(qh::ui::SignInPage::VerifyEmail);
        QTest::newRow("two-step") << Reach::SignedOut << int(qh::ui::SignInPage::TwoStep);
        QTest::newRow("forgot password") << Reach::SignedOut << int(qh::ui::SignInPage::ForgotPassword);
        QTest::newRow("setup") << Reach::NeedsSetup << -1;
        QTest::newRow("unlock") << Reach::Locked << -1;
        QTest::newRow("status") << Reach::StartFailed << -1;
    }

    void everyControlIsReachableAtTheSmallestSize()
    {
        QFETCH(Reach, target);
        QFETCH(int, mode);

        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        // The window starts at its minimum size, the smallest a person can make it.
        window.resize(window.minimumSize());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(driver.reach(target));
        if (mode >= 0) {
            window.findChild<qh::ui::SignInPage*>()->setMode(mode);
        }
        // Every page checked must be a scroll area; a failed cast fails the test.
        auto* page = qobject_cast<QScrollArea*>(currentPage(window));
        QVERIFY(page);
        // Pending events run and the layout is activated, so geometry is settled before it is
        // measured.
        QApplication::processEvents();
        page->widget()->layout()->activate();
        int controls = 0;
        for (QWidget* control : page->widget()->findChildren<QWidget*>()) {
            // Only controls that are shown and can take focus are checked.
            if (!control->isVisibleTo(page) || control->focusPolicy() == Qt::NoFocus) {
                continue;
            }
            ++controls;
            // Scrolled to, the whole control shows: none is cut off below the content.
            page->ensureWidgetVisible(control, 0, 0);
            const QRect shown(control->mapTo(page->viewport(), QPoint()), control->size());
            // The control's rectangle in viewport coordinates must lie wholly inside the viewport,
            // so a control cut off by the content's end or taller than the view fails.
            QVERIFY2(page->viewport()->rect().contains(shown), qPrintable(control->objectName()));
        }
        // A page with no focusable control would pass the loop without checking anything.
        QVERIFY(controls > 0);
    }

    void endedSessionIsExplainedOnTheSignInPage()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        QVERIFY(driver.toLocked());
        // The unlock is refused with 401 and the token refresh fails with invalid_grant, which
        // ends the session.
        driver.app().unlock(QStringLiteral("a master password"), [](const QString&) {});
        QVERIFY(driver.answer("/vault/unlock", 401, "{}"));
        QVERIFY(driver.answer("/connect/token", 400, "{\"error\":\"invalid_grant\"}"));

        // QTRY because the move to the sign-in page follows the failed refresh.
        QTRY_COMPARE(currentPage(window)->objectName(), QStringLiteral("signInPage"));
        auto* notice = window.findChild<QLabel*>(QStringLiteral("signInError"));
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(), QStringLiteral("Your session ended. Please sign in again."));
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("signInTitle"))->text(),
                 QStringLiteral("Sign in to Passwords"));
    }

    void closing_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("closeToTray");
        QTest::addColumn<bool>("quits");
        // Only a tray together with close-to-tray hides the window without quitting.
        QTest::newRow("tray and close-to-tray: hides") << true << true << false;
        QTest::newRow("tray without close-to-tray: quits") << true << false << true;
        QTest::newRow("close-to-tray without a tray: quits") << false << true << true;
        QTest::newRow("neither: quits") << false << false << true;
    }

    void closing()
    {
        QFETCH(bool, trayAvailable);
        QFETCH(bool, closeToTray);
        QFETCH(bool, quits);

        ControllerDriver driver;
        // The setting is changed before the window is built.
        driver.app().settings().update([&](qh::client::SecuritySettings& s) { s.closeToTray = closeToTray; });
        qh::ui::AppWindow window(driver.app());
        // Tray availability is set by the test, not detected.
        window.setTrayAvailable(trayAvailable);
        window.show();

        // Installed before the loop runs, so it sees any quit request the close causes.
        QuitWatcher watcher;
        bool accepted = false;
        // The close event is sent from inside the running loop, so a quit request can be delivered
        // as an event and seen by the watcher.
        QTimer::singleShot(0, &window, [&] {
            QCloseEvent event;
            QApplication::sendEvent(&window, &event);
            accepted = event.isAccepted();
            // Leaves the loop whether or not the window asked to quit.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        });
        // Returns once the exit queued by the timer above runs.
        QApplication::exec();

        QCOMPARE(watcher.quitRequested, quits);
        // The close event is accepted exactly when the window quits.
        QCOMPARE(accepted, quits);
        // Hidden in every case: sent to the tray, or closed before quitting.
        QVERIFY(window.isHidden());
    }

    void leavingTheVaultClearsACopiedSecret_data()
    {
        QTest::addColumn<QString>("leave"); // the vault page's button that ends the unlocked phase, or signOut
        QTest::newRow("lock") << "lock";
        QTest::newRow("sign out") << "signOut";
    }

    void leavingTheVaultClearsACopiedSecret()
    {
        QFETCH(QString, leave);

        ControllerDriver driver;
        driver.app().settings().update([](qh::client::SecuritySettings& s) { s.clipboardSeconds = 0; });
        qh::ui::AppWindow window(driver.app());
        window.show();
        QVERIFY(driver.toUnlocked());
        window.clipboard().copy(QStringLiteral("hunter2"), true);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hunter2"));

        // The sign-out row calls the controller directly; the lock row clicks the vault page's
        // "lock" button.
        if (leave == QStringLiteral("signOut")) {
            driver.app().signOut();
        } else {
            QTest::mouseClick(window.findChild<QPushButton*>(leave), Qt::LeftButton);
        }
        QVERIFY(driver.app().state().phase != Phase::Unlocked);
        // The copied secret is gone once the unlocked phase ends.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void aboutOpens_data()
    {
        QTest::addColumn<Reach>("target");
        QTest::addColumn<QString>("trigger"); // a key, or the link to press
        QTest::newRow("F1 on the sign-in page") << Reach::SignedOut << "F1";
        QTest::newRow("F1 on the unlock page") << Reach::Locked << "F1";
        QTest::newRow("sign-in page's link") << Reach::SignedOut << "signInAbout";
        QTest::newRow("status page's link") << Reach::StartFailed << "statusAbout";
    }

    void aboutOpens()
    {
        QFETCH(Reach, target);
        QFETCH(QString, trigger);

        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        // An active window makes sure a widget has focus to receive F1.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(driver.reach(target));
        if (trigger == QStringLiteral("F1")) {
            // F1 goes to whichever widget has focus, so the shortcut must work from anywhere on
            // the page.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        } else {
            QTest::mouseClick(window.findChild<QPushButton*>(trigger), Qt::LeftButton);
        }
        auto* about = window.findChild<qh::ui::AboutDialog*>();
        QVERIFY(about);
        // QTRY because the dialog may show only after the event is handled.
        QTRY_VERIFY(about->isVisible());
    }

    void showItemBringsTheWindowForward()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        // showItem must restore a minimized window, not only select the item.
        window.showMinimized();
        QVERIFY(window.isMinimized());
        window.showItem(QStringLiteral("item-1"));
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }

private:
    // Counts the mouse presses that reach any widget of a page.
    class PressRecorder : public QObject
    {
    public:
        explicit PressRecorder(QWidget* page)
        {
            // Each press is counted once, on the page or on whichever child receives it.
            page->installEventFilter(this);
            for (QWidget* child : page->findChildren<QWidget*>()) {
                child->installEventFilter(this);
            }
        }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
                ++presses;
            }
            // Returning false lets every event go on, so counting never changes what the page
            // does.
            return false;
        }
        int presses = 0;
    };

    // Sees the quit request QCoreApplication::quit delivers to the application object.
    class QuitWatcher : public QObject
    {
    public:
        // An application-wide filter sees the events sent to qApp itself.
        QuitWatcher() { qApp->installEventFilter(this); }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == qApp && event->type() == QEvent::Quit) {
                quitRequested = true;
            }
            return false;
        }
        bool quitRequested = false;
    };
};

QTEST_MAIN(TestAppWindow)
#include "tst_app_window.moc"
