// The unlock page: what the server's account status does to it, and its busy state.
#include "support/controller_driver.h"
#include "support/fake_hello_keystore.h"
#include "support/page_testing.h"
#include "ui/pages/unlock_page.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

using qh::client::Phase;
using qh::test::click;
using qh::test::ControllerDriver;
using qh::test::must;
using qh::test::textOf;
using qh::test::type;
using qh::ui::UnlockPage;

namespace {

const QByteArray lockedVault = "{\"hasVault\":true,\"kdf\":{\"algorithm\":\"argon2id\",\"iterations\":3,"
                               "\"memoryKiB\":65536,\"parallelism\":1,\"saltBase64\":\"AAAAAAAAAAAAAAAAAAAAAA==\"}}";

} // namespace

// Each test builds a fresh driver and page, through open() or by hand. cleanup() resets the page
// before the driver because the page is constructed on driver->app().
class TestUnlockPage : public QObject
{
    Q_OBJECT

private:
    // Owns the app under test and its fake transport; tests reply to the page's queued requests
    // through answer().
    std::unique_ptr<ControllerDriver> driver;
    // Built on driver->app(), so it must never outlive driver.
    std::unique_ptr<UnlockPage> page;
    // init() sets this to the current UTC time before each test, and endingPause() moves it to
    // just before a fixed pause end.
    QDateTime now; // what the page's clock reads

    // Brings the app to the locked state with the given account status, then shows the page. The
    // clock lambda captures this rather than a copy of now, so later changes to now are seen by
    // the page. qWaitForWindowActive makes the focus checks in the tests meaningful.
    void open(const QByteArray& status = ControllerDriver::activeStatus)
    {
        driver = std::make_unique<ControllerDriver>();
        QVERIFY(driver->signIn());
        QVERIFY(driver->load(status, lockedVault));
        QCOMPARE(driver->app().state().phase, Phase::Locked);
        page = std::make_unique<UnlockPage>(driver->app());
        page->setClock([this] { return now; });
        page->enter();
        page->resize(880, 600);
        page->show();
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
    }

    // The until text is pasted into the JSON unquoted and unescaped, so callers pass a plain ISO
    // time such as the one endingPause() returns.
    static QByteArray pausedStatus(const QString& until)
    {
        return "{\"status\":\"active\",\"unlockAllowed\":false,\"until\":\"" + until.toLatin1() + "\"}";
    }

    // A pause that ends a moment after what the page's clock reads.
    QString endingPause()
    {
        // A fixed end time, independent of the real date, so the expected messages are
        // predictable.
        const QDateTime end = QDateTime::fromString(QStringLiteral("2030-05-01T16:30:00Z"), Qt::ISODate);
        // The page's clock reads 100 ms before the end, so the pause runs out almost at once and
        // the tests watch it end without a long wait.
        now = end.addMSecs(-100);
        // For a UTC time this yields "2030-05-01T16:30:00Z", which pausedStatus embeds.
        return end.toString(Qt::ISODate);
    }

    // isVisible is true only when the widget and all its ancestors are shown; open() shows the
    // page, so this reports whether the named widget itself is shown.
    bool visible(const char* name) const { return must<QWidget>(*page, name)->isVisible(); }

private slots:
    // Runs before every test and data row, so a clock moved by endingPause() in one test does not
    // carry into the next.
    void init() { now = QDateTime::currentDateTimeUtc(); }

    // The page goes first because it was built on the driver's app.
    void cleanup()
    {
        page.reset();
        driver.reset();
    }

    // Each row pauses unlocking and gives the exact text the error label must show.
    void pausedUnlocking_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("message");

        // The expected time is formatted the same way the page is expected to show it: local time,
        // short format, system locale. This keeps the row correct on any machine's zone and
        // locale.
        const QString later = QLocale::system().toString(
            QDateTime::fromString(QStringLiteral("2030-05-01T16:30:00Z"), Qt::ISODate).toLocalTime().time(),
            QLocale::ShortFormat);
        // The other devices of the account are paused too, and say why.
        const QString why =
            QStringLiteral("Unlocking is paused after too many wrong master passwords, on this or another device.");
        // With neither a message nor an until, only the default sentence appears.
        QTest::newRow("bare") << QByteArray("{\"status\":\"active\",\"unlockAllowed\":false}") << why;
        // The server's message replaces the default sentence, and the parsed until is appended as
        // a local time.
        QTest::newRow("with the server's sentence and time")
            << QByteArray("{\"status\":\"active\",\"unlockAllowed\":false,\"message\":\"Too many attempts.\","
                          "\"until\":\"2030-05-01T16:30:00Z\"}")
            << "Too many attempts. Try again after " + later + ".";
        // An until that does not parse as a date is shown verbatim, giving "Try again after after
        // lunch."
        QTest::newRow("unreadable time shown as sent")
            << QByteArray("{\"status\":\"active\",\"unlockAllowed\":false,\"until\":\"after lunch\"}")
            << why + " Try again after after lunch.";
    }

    // A paused status shuts the field and the button and shows the reason. No request can leave
    // the page while paused.
    void pausedUnlocking()
    {
        QFETCH(QByteArray, status);
        QFETCH(QString, message);

        open(status);
        QVERIFY(page->paused());
        QCOMPARE(textOf(*page, "unlockError"), message);
        QVERIFY(visible("unlockError"));
        QVERIFY(!must<QLineEdit>(*page, "masterPassword")->isEnabled());
        QVERIFY(!must<QPushButton>(*page, "unlock")->isEnabled());
        // With the field shut, the keyboard must not fall to "Sign out", where Space signs out.
        QVERIFY(!must<QPushButton>(*page, "unlockSignOut")->hasFocus());
        // setText bypasses the disabled field. This checks that the button stays off because of
        // the pause, not just because the field is empty.
        must<QLineEdit>(*page, "masterPassword")->setText(QStringLiteral("typed anyway"));
        QVERIFY(!must<QPushButton>(*page, "unlock")->isEnabled());
        // Calling submit() directly checks that the page itself refuses, not only the disabled
        // button.
        page->submit();
        // Nothing was queued on the transport, so no unlock request was sent.
        QVERIFY(driver->transport.pending.empty());
        QVERIFY(!visible("unlockReadOnly"));
    }

    // With readOnly true, the server's message, when present, replaces the default warning.
    void readOnlyAccountIsWarned_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("warning");
        QTest::newRow("default sentence")
            << QByteArray("{\"status\":\"active\",\"readOnly\":true,\"unlockAllowed\":true}")
            << "Your account is read-only: you can open and copy, but not change, items.";
        QTest::newRow("server's sentence")
            << QByteArray("{\"status\":\"active\",\"readOnly\":true,\"unlockAllowed\":true,"
                          "\"message\":\"Billing needs attention.\"}")
            << "Billing needs attention.";
    }

    // A read-only account may still unlock, since unlockAllowed is true. Only the read-only banner
    // shows, and the field stays usable.
    void readOnlyAccountIsWarned()
    {
        QFETCH(QByteArray, status);
        QFETCH(QString, warning);

        open(status);
        QCOMPARE(textOf(*page, "unlockReadOnly"), warning);
        QVERIFY(visible("unlockReadOnly"));
        QVERIFY(!visible("unlockError"));
        QVERIFY(!visible("unlockOffline"));
        QVERIFY(must<QLineEdit>(*page, "masterPassword")->isEnabled());
        // The account label names the address the driver signs in with.
        QCOMPARE(textOf(*page, "unlockAccount"), QStringLiteral("Signed in as ada@example.com"));
    }

    // The button tracks whether the field has text: off when empty, on after one character, off
    // again once cleared.
    void unlockFollowsTheField()
    {
        open();
        auto* unlock = must<QPushButton>(*page, "unlock");
        QVERIFY(!unlock->isEnabled());
        type(*page, "masterPassword", QStringLiteral("x"));
        QVERIFY(unlock->isEnabled());
        must<QLineEdit>(*page, "masterPassword")->clear();
        QVERIFY(!unlock->isEnabled());
    }

    // Return submits. While the unlock request is out, the page is busy: the button text changes
    // and both controls are disabled. After a wrong password, the page also waits for /me/status
    // before it returns to normal.
    void busyWhileUnlocking()
    {
        open();
        type(*page, "masterPassword", QStringLiteral("a master password"));
        QTest::keyClick(must<QLineEdit>(*page, "masterPassword"), Qt::Key_Return);
        QCOMPARE(textOf(*page, "unlock"), QStringLiteral("Unlocking…"));
        QVERIFY(!must<QPushButton>(*page, "unlock")->isEnabled());
        QVERIFY(!must<QLineEdit>(*page, "masterPassword")->isEnabled());
        QVERIFY(!must<QPushButton>(*page, "unlockSignOut")->hasFocus());

        // Replies to the queued unlock request with the server's wrong-password error.
        QVERIFY(driver->answer("/vault/unlock", 401, "{\"error\":\"invalid_master_password\"}"));
        // The error arrives through the event loop, so QTRY polls for it, with a generous 30 s
        // limit.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(*page, "unlockError"), QStringLiteral("Incorrect master password."), 30000);
        // Whether that attempt started a pause, the server says.
        QVERIFY(driver->answer("/me/status", 200, ControllerDriver::activeStatus));
        // Only once the status answer arrives does the button read "Unlock" again.
        QCOMPARE(textOf(*page, "unlock"), QStringLiteral("Unlock"));
        QVERIFY(must<QLineEdit>(*page, "masterPassword")->isEnabled());
        // The field is empty because submitting cleared it, not because of the error.
        QVERIFY(must<QLineEdit>(*page, "masterPassword")->text().isEmpty());
        QVERIFY(must<QLineEdit>(*page, "masterPassword")->hasFocus());
        QCOMPARE(driver->app().state().phase, Phase::Locked);

        // Typing again clears the old error; it no longer describes the field.
        type(*page, "masterPassword", QStringLiteral("another try"));
        // Typing anything hides the error label.
        QVERIFY(!visible("unlockError"));
    }

    // The field is emptied as soon as Return submits. After the failed attempt it has no undo
    // history, and Ctrl+Z brings nothing back.
    void submitLeavesNoMasterPasswordToUndo()
    {
        open();
        auto* field = must<QLineEdit>(*page, "masterPassword");
        type(*page, "masterPassword", QStringLiteral("a master password"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(field->text().isEmpty());
        QVERIFY(driver->answer("/vault/unlock", 401, "{\"error\":\"invalid_master_password\"}"));
        QVERIFY(driver->answer("/me/status", 200, ControllerDriver::activeStatus));
        // The field reopens only after both answers, and that happens through the event loop.
        QTRY_VERIFY(field->isEnabled());
        QVERIFY(!field->isUndoAvailable());
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(field->text().isEmpty());
    }

    // The page opens paused until 100 ms after its clock. When that moment passes, it asks the
    // server, and it reopens only on an active answer.
    void pauseEndsByItself()
    {
        open(pausedStatus(endingPause()));
        auto* field = must<QLineEdit>(*page, "masterPassword");
        QVERIFY(page->paused());
        QVERIFY(!field->isEnabled());

        // When the pause is over the page asks the server, and opens up when it agrees.
        QVERIFY(driver->answer("/me/status", 200, ControllerDriver::activeStatus));
        // Reopening happens after the answer is processed, so QTRY waits for it.
        QTRY_VERIFY(field->isEnabled());
        QVERIFY(!page->paused());
        QVERIFY(!visible("unlockError"));
        // Focus returns to the field, so the user can type at once.
        QVERIFY(field->hasFocus());
        type(*page, "masterPassword", QStringLiteral("x"));
        QVERIFY(must<QPushButton>(*page, "unlock")->isEnabled());
    }

    // A wrong password whose answer carries lockedUntil leads the page to ask /me/status. The
    // field stays shut while that request is pending and, once the status confirms the pause,
    // until the pause ends.
    void pauseStartedByAWrongPasswordKeepsTheFieldShut()
    {
        open();
        // Moves the page's clock to 100 ms before this pause end; the unlock answer and status
        // below both use it.
        const QString until = endingPause();
        auto* field = must<QLineEdit>(*page, "masterPassword");
        type(*page, "masterPassword", QStringLiteral("the fifth wrong one"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(driver->answer("/vault/unlock", 401,
                               "{\"error\":\"invalid_master_password\",\"lockedUntil\":\"" + until.toLatin1() + "\"}"));
        // Until the server has said whether unlocking is paused, nothing can be typed and lost.
        QTRY_VERIFY(driver->transport.isPending("/me/status"));
        // Checked while /me/status is still unanswered.
        QVERIFY(!field->isEnabled());
        QVERIFY(driver->answer("/me/status", 200, pausedStatus(until)));
        QVERIFY(page->paused());
        QVERIFY(!field->isEnabled());
        QVERIFY(!must<QPushButton>(*page, "unlock")->isEnabled());
        // The wrong-password message comes first, followed by the pause reason.
        QVERIFY(
            textOf(*page, "unlockError").startsWith(QStringLiteral("Incorrect master password. Too many attempts")));
        // Exactly one unlock request was sent; the pause started no retry.
        QCOMPARE(driver->transport.countSent("/vault/unlock"), 1);

        // The pause end 100 ms away passes, and the page asks again; an active answer reopens the
        // field and hides the error.
        QVERIFY(driver->answer("/me/status", 200, ControllerDriver::activeStatus));
        QTRY_VERIFY(field->isEnabled());
        QVERIFY(!visible("unlockError"));
    }

    // Typing "x" first enables the unlock button, so it can take focus. Starting from the field,
    // four Tabs should visit the toggle, unlock and sign-out buttons, then wrap back to the field:
    // five names in all.
    void tabFollowsTheVisualOrder()
    {
        open();
        type(*page, "masterPassword", QStringLiteral("x"));
        const QStringList order{"masterPassword", "masterPasswordToggle", "unlock", "unlockSignOut"};
        // The first entry is wherever the focus already rests, the password field after typing.
        QStringList visited{QApplication::focusWidget()->objectName()};
        for (qsizetype step = 0; step < order.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, order + QStringList{order.first()});
    }

    // Signing out deletes the offline copy and the Hello set-up: it asks once, keyboard on the safe answer.
    void signOutAsksFirst()
    {
        // Some text is typed first, to check it survives a cancelled sign-out.
        open();
        type(*page, "masterPassword", QStringLiteral("half typed"));
        // The first click only opens the confirmation; the phase stays Locked.
        click(*page, "unlockSignOut");
        QCOMPARE(driver->app().state().phase, Phase::Locked);
        QVERIFY(visible("unlockSignOutConfirm"));
        QCOMPARE(QApplication::focusWidget(), must<QWidget>(*page, "unlockSignOutNo"));
        // Space on the focused "No" closes the confirmation and returns focus and the typed text
        // to the field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(driver->app().state().phase, Phase::Locked);
        QVERIFY(!visible("unlockSignOutConfirm"));
        QCOMPARE(QApplication::focusWidget(), must<QWidget>(*page, "masterPassword"));
        QCOMPARE(must<QLineEdit>(*page, "masterPassword")->text(), QStringLiteral("half typed"));

        click(*page, "unlockSignOut");
        // Confirming signs out.
        click(*page, "unlockSignOutYes");
        QCOMPARE(driver->app().state().phase, Phase::SignedOut);
        page->enter(); // as the window does when the account comes back
        // A confirmation left over from before does not come back when the page is entered again.
        QVERIFY(!visible("unlockSignOutConfirm"));
    }

    // A cancelled keyring prompt gives the keyboard back to the Hello button, never to "Sign out".
    void cancelledHelloKeepsTheKeyboardOnHello()
    {
        // The keystore lives on this stack frame and the driver keeps a pointer to it. That is why
        // page and driver are reset at the end of this test.
        qh::test::FakeHelloKeystore keystore;
        driver = std::make_unique<ControllerDriver>(&keystore);
        // Hello can only be enabled from the unlocked state. enableHello reports through the
        // callback, and QTRY waits for it to run.
        QVERIFY(driver->reach(ControllerDriver::Reach::Unlocked));
        std::optional<QString> enabled;
        driver->app().enableHello(0, [&enabled](const QString& error) { enabled = error; });
        QTRY_VERIFY(enabled);
        // Locking afterwards gives an unlock page that offers Hello.
        driver->app().lock(QString());
        page = std::make_unique<UnlockPage>(driver->app());
        page->enter();
        page->resize(880, 600);
        page->show();
        QVERIFY(QTest::qWaitForWindowActive(page.get()));

        // The next signature the keystore is asked for comes back Cancelled.
        keystore.signAnswers = {qh::client::HelloKeystore::Status::Cancelled};
        auto* hello = must<QPushButton>(*page, "unlockHello");
        hello->setFocus();
        QTest::keyClick(hello, Qt::Key_Space);
        // The button is disabled while the keystore prompt is out.
        QVERIFY(!hello->isEnabled());
        QVERIFY(!must<QPushButton>(*page, "unlockSignOut")->hasFocus());
        // After the cancel the button comes back, and focus returns to it.
        QTRY_VERIFY(hello->isEnabled());
        QCOMPARE(QApplication::focusWidget(), hello);
        page.reset();
        driver.reset(); // before the keystore it points at
    }

    // Offered while a setup exists for this account; three cancelled prompts put it away until
    // the master password opens the vault.
    void helloOfferedUntilThreeCancels()
    {
        // A driver without a keystore has no Hello setup, so the button is hidden.
        open();
        QVERIFY(!visible("unlockHello")); // no keystore, no setup

        // The page was built on the old driver's app, so it is reset before that driver is
        // replaced.
        page.reset();
        qh::test::FakeHelloKeystore keystore;
        driver = std::make_unique<ControllerDriver>(&keystore);
        QVERIFY(driver->reach(ControllerDriver::Reach::Unlocked));
        std::optional<QString> enabled;
        driver->app().enableHello(0, [&enabled](const QString& error) { enabled = error; });
        QTRY_VERIFY(enabled);
        // An empty error means enabling Hello succeeded.
        QCOMPARE(*enabled, QString());
        driver->app().lock(QString());
        page = std::make_unique<UnlockPage>(driver->app());
        page->enter();
        page->show();
        QVERIFY(visible("unlockHello"));

        using Status = qh::client::HelloKeystore::Status;
        // Each press uses up one answer, so all three prompts end cancelled.
        keystore.signAnswers = {Status::Cancelled, Status::Cancelled, Status::Cancelled};
        auto* hello = must<QPushButton>(*page, "unlockHello");
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QTest::mouseClick(hello, Qt::LeftButton);
            QVERIFY(!hello->isEnabled());
            // signCalls includes the one signature made while Hello was being turned on, so
            // attempt n makes n + 1 calls.
            QTRY_COMPARE(keystore.signCalls, attempt + 1); // one signature came from turning it on
            // After the third cancel the button is hidden, not re-enabled, so either state ends
            // the wait.
            QTRY_VERIFY(hello->isEnabled() || !hello->isVisible());
        }
        QCOMPARE(textOf(*page, "unlockError"),
                 QStringLiteral("Too many Windows Hello attempts. Use your master password."));
        QVERIFY(!visible("unlockHello"));
        // Giving up on Hello leaves the vault locked, with the master password as the way in.
        QCOMPARE(driver->app().state().phase, Phase::Locked);
        page.reset();
        driver.reset(); // before the keystore it points at
    }
};

QTEST_MAIN(TestUnlockPage)
#include "tst_unlock_page.moc"
