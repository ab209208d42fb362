// The settings dialog writes each setting at once, the desktop parts follow, and the Hello
// switch drives the keystore.
#include "client/desktop/auto_lock.h"
#include "support/controller_driver.h"
#include "support/fake_hello_keystore.h"
#include "support/page_testing.h"
#include "support/scripted_transport.h"
#include "ui/shell/capture_guard.h"
#include "ui/shell/desktop_shell.h"
#include "ui/shell/secret_clipboard.h"
#include "ui/window/app_window.h"
#include "ui/dialogs/settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <utility>
#include <vector>

using qh::client::Phase;
using qh::client::SecuritySettings;
using qh::test::ControllerDriver;
using qh::test::FakeHelloKeystore;
using qh::test::must;
using qh::test::textOf;
using qh::ui::SettingsDialog;
using Status = qh::client::HelloKeystore::Status;

namespace {

// The order of these names must match the order of the values vector in fieldOf, since a name's
// index picks its value.
const QStringList fields{"autoLockMinutes", "clipboardSeconds", "lockWithWindows", "hideFromCapture",
                         "closeToTray",     "quickSearch",      "checkForUpdates"};

int fieldOf(const SecuritySettings& settings, const QString& field)
{
    // Check-box settings enter the vector as 0 or 1, so every field compares as an int.
    const std::vector<int> values{settings.autoLockMinutes, settings.clipboardSeconds, settings.lockWithWindows,
                                  settings.hideFromCapture, settings.closeToTray,      settings.quickSearch,
                                  settings.checkForUpdates};
    // A name missing from fields gives indexOf −1, which converts to a huge size_t, so at() throws
    // instead of reading a wrong field.
    return values.at(std::size_t(fields.indexOf(field)));
}

// Picks an entry as the user would: the combo box announces the change.
void choose(QWidget& dialog, const char* combo, const QString& text)
{
    auto* box = must<QComboBox>(dialog, combo);
    // findText returns −1 when the combo box has no such entry, and the QVERIFY2 then names the
    // missing text.
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir runtime;

private slots:
    void initTestCase()
    {
        // The desktop shell's single-instance socket stays out of the real session's.
        QVERIFY(runtime.isValid());
        // The temporary directory is a member, so it lasts for the whole test case while the
        // variable points at it.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        // Clicks follow page changes faster than a person's; a new page would drop them for a moment.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
    }

    // Each control writes its one setting to settings.json, and the next opening shows it.
    void controlsWriteTheirSetting_data()
    {
        QTest::addColumn<QString>("control");
        // For check-box rows the value column is the state after one click, so lockWithWindows
        // expecting 0 means it starts on and closeToTray expecting 1 means it starts off.
        QTest::addColumn<QString>("choice"); // empty: the check box is clicked
        QTest::addColumn<QString>("field");
        // An int column lets one comparison serve both combo boxes (minutes or seconds) and check
        // boxes (0 or 1).
        QTest::addColumn<int>("value");
        QTest::newRow("idle, an hour") << "autoLock" << "After 1 hour" << "autoLockMinutes" << 60;
        QTest::newRow("idle, a minute") << "autoLock" << "After 1 minute" << "autoLockMinutes" << 1;
        QTest::newRow("clipboard, never") << "clipboardClear" << "Never" << "clipboardSeconds" << 0;
        // Combo entries are written in the setting's own unit: "After 2 minutes" is stored as 120
        // seconds, "After 1 hour" as 60 minutes.
        QTest::newRow("clipboard, 2 minutes") << "clipboardClear" << "After 2 minutes" << "clipboardSeconds" << 120;
        QTest::newRow("system lock") << "lockWithWindows" << "" << "lockWithWindows" << 0;
        QTest::newRow("capture") << "hideFromCapture" << "" << "hideFromCapture" << 0;
        QTest::newRow("tray") << "closeToTray" << "" << "closeToTray" << 1;
        QTest::newRow("quick search") << "quickSearchToggle" << "" << "quickSearch" << 0;
        QTest::newRow("updates") << "autoUpdates" << "" << "checkForUpdates" << 0;
    }

    void controlsWriteTheirSetting()
    {
        QFETCH(QString, control);
        QFETCH(QString, choice);
        QFETCH(QString, field);
        QFETCH(int, value);
        FakeHelloKeystore keystore; // gives the controller a data directory, where settings.json lives
        ControllerDriver driver(&keystore);
        // The first Shell member is true here so the close-to-tray check box exists for the tray
        // row.
        const SettingsDialog::Shell shell{true, {}};
        // Snapshot of all settings before the change, used to prove that only one field moved.
        const SecuritySettings before = driver.app().settings().security();
        {
            // The dialog lives only in this block, so the file is read after it has been
            // destroyed, and nothing is written later on close.
            SettingsDialog dialog(driver.app(), shell);
            if (choice.isEmpty()) {
                // The click lands at a point inside the check box, toggling it as a person would.
                QTest::mouseClick(must<QCheckBox>(dialog, qPrintable(control)), Qt::LeftButton, {}, QPoint(8, 8));
            } else {
                choose(dialog, qPrintable(control), choice);
            }
        }
        // That one setting changed in the file, and nothing else.
        const qh::client::Settings fromFile(driver.app().config().dataDir + "/settings.json");
        for (const QString& name : fields) {
            // Each of the seven fields is checked: the chosen one must hold the row's value, every
            // other its earlier value.
            QCOMPARE(fieldOf(fromFile.security(), name), name == field ? value : fieldOf(before, name));
        }

        // A second dialog built from the same controller must show the stored value.
        SettingsDialog reopened(driver.app(), shell);
        if (choice.isEmpty()) {
            // The bool converts to 0 or 1 to match the row's int value.
            QCOMPARE(int(must<QCheckBox>(reopened, qPrintable(control))->isChecked()), value);
        } else {
            QCOMPARE(must<QComboBox>(reopened, qPrintable(control))->currentText(), choice);
        }
    }

    // A settings file edited by hand with values the lists don't offer opens on the defaults.
    void aHandEditedFileOpensOnTheDefaults()
    {
        QTemporaryDir home;
        QFile file(home.filePath("settings.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Values the controls don't offer: 7 minutes and −30 seconds are not list entries, "yes"
        // is a string where a flag is expected, and quickSearch is a number.
        file.write(R"({"autoLockMinutes": 7, "clipboardSeconds": -30, "hideFromCapture": "yes", "quickSearch": 1})");
        file.close();
        qh::test::ScriptedTransport transport;
        qh::client::Config config;
        config.dataDir = home.path();
        config.protectionKeyDir = home.filePath("keys");
        // The controller is built directly over a scripted transport with the data directory
        // pointing at the hand-written file.
        qh::client::AppController controller(transport, config);

        SettingsDialog dialog(controller, {});
        dialog.show();
        const SecuritySettings defaults;
        QCOMPARE(must<QComboBox>(dialog, "autoLock")->currentText(), QStringLiteral("After 5 minutes"));
        QCOMPARE(must<QComboBox>(dialog, "clipboardClear")->currentText(), QStringLiteral("After 30 seconds"));
        QCOMPARE(must<QCheckBox>(dialog, "hideFromCapture")->isChecked(), defaults.hideFromCapture);
        QCOMPARE(must<QCheckBox>(dialog, "quickSearchToggle")->isChecked(), defaults.quickSearch);
        // The whole security record must equal a default-constructed one, so no field of the
        // hand-edited file was kept.
        QCOMPARE(controller.settings().security(), defaults);
    }

    void withoutATrayThereIsNoTrayChoice()
    {
        ControllerDriver driver;
        SettingsDialog dialog(driver.app(), SettingsDialog::Shell{false, {}});
        // The first Shell member false means no tray, so the close-to-tray choice is absent.
        QVERIFY(!dialog.findChild<QCheckBox*>(QStringLiteral("closeToTray")));
        // Nor a Hello switch in a build without a keystore.
        QVERIFY(!dialog.findChild<QCheckBox*>(QStringLiteral("helloToggle")));
        QVERIFY(!dialog.findChild<QLabel*>(QStringLiteral("helloHint")));
    }

    void theHotkeyHintSaysWhatStandsInItsWay_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("hint");
        // An empty hotkey problem shows the standing hint; a non-empty one is shown word for word.
        QTest::newRow("works") << "" << "Works from any app while Passwords is running.";
        QTest::newRow("taken") << "Another app is using Ctrl+Shift+\\, so Quick Search can't open."
                               << "Another app is using Ctrl+Shift+\\, so Quick Search can't open.";
    }

    void theHotkeyHintSaysWhatStandsInItsWay()
    {
        QFETCH(QString, problem);
        QFETCH(QString, hint);
        ControllerDriver driver;
        // The second Shell member carries the hotkey problem text into the dialog.
        SettingsDialog dialog(driver.app(), SettingsDialog::Shell{false, problem});
        QCOMPARE(textOf(dialog, "quickSearchProblem"), hint);
    }

    void theAutoLockRowSaysWhenTheDesktopHidesIdleTime_data()
    {
        QTest::addColumn<bool>("idleTimeAvailable");
        QTest::newRow("idle time known") << true;
        QTest::newRow("idle time unknown") << false;
    }

    void theAutoLockRowSaysWhenTheDesktopHidesIdleTime()
    {
        QFETCH(bool, idleTimeAvailable);
        ControllerDriver driver;
        SettingsDialog::Shell shell;
        shell.idleTimeAvailable = idleTimeAvailable;
        SettingsDialog dialog(driver.app(), shell);
        const auto* hint = dialog.findChild<QLabel*>(QStringLiteral("autoLockProblem"));
        // The explanatory label is created only when the desktop does not report idle time.
        QCOMPARE(hint != nullptr, !idleTimeAvailable);
        if (hint) {
            QVERIFY(hint->text().contains(QStringLiteral("session locks or the computer sleeps")));
        }
        // The choice stays open either way: another session's desktop may tell.
        QVERIFY(must<QComboBox>(dialog, "autoLock")->isEnabled());
    }

    // The idle limit applies on the next check; the clipboard delay on the next copy.
    void autoLockAndClipboardFollowAtOnce()
    {
        ControllerDriver driver;
        QVERIFY(driver.toUnlocked());
        // The idle clock always reports 61,000 ms, that is 61 seconds idle.
        qh::client::AutoLock autoLock(driver.app(), [] { return qint64(61) * 1000; });
        qh::ui::SecretClipboard clipboard(driver.app().settings(), nullptr, 1); // a "second" is a millisecond
        SettingsDialog dialog(driver.app(), {});

        choose(dialog, "clipboardClear", QStringLiteral("Never"));
        // With "Never" chosen, the copied text is still on the clipboard after 60 ms, well past
        // any scaled delay.
        clipboard.copy(QStringLiteral("kept"), true);
        QTest::qWait(60);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        choose(dialog, "clipboardClear", QStringLiteral("After 15 seconds"));
        // With 15 scaled seconds, that is 15 ms, QTRY_VERIFY polls until the copy is cleared.
        clipboard.copy(QStringLiteral("cleared"), true);
        QTRY_VERIFY(QGuiApplication::clipboard()->text().isEmpty());

        autoLock.checkIdle();
        QCOMPARE(driver.app().state().phase, Phase::Unlocked); // 61 s idle, 5 minutes allowed
        // One minute is 60 seconds, which the 61 seconds of idle time exceed, so the next check
        // locks.
        choose(dialog, "autoLock", QStringLiteral("After 1 minute"));
        autoLock.checkIdle();
        QCOMPARE(driver.app().state().phase, Phase::Locked);
    }

    void captureSettingReachesOpenWindows()
    {
        ControllerDriver driver;
        std::vector<std::pair<QWindow*, bool>> applied;
        // The guard's apply step is replaced by a recorder of window and exclusion pairs, so the
        // test sees every application without touching the real windows.
        qh::ui::CaptureGuard guard(driver.app().settings(), nullptr,
                                   [&applied](QWindow* window, bool exclude) { applied.emplace_back(window, exclude); });
        // The guard watches the whole application's events so it can reach each window as it
        // appears.
        qApp->installEventFilter(&guard);
        QWidget window;
        window.show();
        SettingsDialog dialog(driver.app(), {}, &window);
        dialog.show();
        // Records from showing the windows are dropped so only what the click causes is counted.
        applied.clear();
        QTest::mouseClick(must<QCheckBox>(dialog, "hideFromCapture"), Qt::LeftButton, {}, QPoint(8, 8));
        // The click switches hiding off, since it starts on, and each open window, the main one
        // and the dialog, must receive exactly one false.
        QVERIFY(std::count(applied.begin(), applied.end(), std::make_pair(window.windowHandle(), false)) == 1);
        QVERIFY(std::count(applied.begin(), applied.end(), std::make_pair(dialog.windowHandle(), false)) == 1);
    }

    // Off the X server there is no global hotkey: switching Quick Search on names the problem,
    // switching it off drops it.
    void theHotkeyFollowsTheSwitch()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        qh::ui::DesktopShell shell(driver.app(), window);
        // Constructing DesktopShell tries to register the hotkey and records any failure in the
        // window's shell record.
        const QString problem = window.shell().hotkeyProblem;
        if (problem.isEmpty()) {
            QSKIP("this display grants the hotkey; the X11 tests cover it");
        }
        SettingsDialog dialog(driver.app(), window.shell());
        // The first click switches Quick Search off, which drops the problem; the second switches
        // it on again, and the same problem returns.
        QTest::mouseClick(must<QCheckBox>(dialog, "quickSearchToggle"), Qt::LeftButton, {}, QPoint(8, 8));
        QCOMPARE(window.shell().hotkeyProblem, QString());
        QTest::mouseClick(must<QCheckBox>(dialog, "quickSearchToggle"), Qt::LeftButton, {}, QPoint(8, 8));
        QCOMPARE(window.shell().hotkeyProblem, problem);
    }

    void closeToTrayKeepsTheWindowRunning()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.setTrayAvailable(true);
        window.show();
        SettingsDialog dialog(driver.app(), window.shell());
        // Ticking close-to-tray makes close() refuse and hide the window instead.
        QTest::mouseClick(must<QCheckBox>(dialog, "closeToTray"), Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(!window.close());
        QVERIFY(window.isHidden());
    }

    void helloSwitch_data()
    {
        // The answers travel as ints and are turned back into Status values for the keystore's
        // queue.
        QTest::addColumn<QList<int>>("createAnswers");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("error");
        QTest::newRow("turned on") << QList<int>{int(Status::Ok)} << true << "";
        QTest::newRow("cancelled") << QList<int>{int(Status::Cancelled)} << false << "";
        QTest::newRow("failed") << QList<int>{int(Status::Failure)} << false
                                << "Couldn't turn on Windows Hello on this PC.";
    }

    void helloSwitch()
    {
        QFETCH(QList<int>, createAnswers);
        QFETCH(bool, on);
        QFETCH(QString, error);
        FakeHelloKeystore keystore;
        for (const int answer : createAnswers) {
            keystore.createAnswers.push_back(Status(answer));
        }
        // With holding set, the fake keeps each answer until deliver() is called, so the test sees
        // the dialog's waiting state.
        keystore.holding = true;
        ControllerDriver driver(&keystore);
        QVERIFY(driver.toUnlocked());
        SettingsDialog dialog(driver.app(), {});
        dialog.show();
        auto* toggle = must<QCheckBox>(dialog, "helloToggle");
        // The toggle stays disabled until the keystore answers the dialog's first query.
        QVERIFY(!toggle->isEnabled()); // until the keystore has answered
        keystore.deliver();
        QTRY_VERIFY(toggle->isEnabled());
        QVERIFY(!toggle->isChecked());
        // The hint shown when the keystore is available and Hello is off.
        QCOMPARE(textOf(dialog, "helloHint"),
                 QStringLiteral("Opens the vault on this computer with a key kept in your desktop's keyring, once "
                                "you confirm it's you. Removing that key from the keyring turns it off."));

        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, 8));
        // Busy while the keystore asks: ticked, and not to be clicked again.
        QVERIFY(toggle->isChecked());
        QVERIFY(!toggle->isEnabled());
        // The comma expression delivers any held answer on every poll, then checks whether the
        // dialog has settled.
        QTRY_VERIFY_WITH_TIMEOUT((keystore.deliver(), toggle->isEnabled()), 10000);
        QCOMPARE(toggle->isChecked(), on);
        // A Hello account is recorded only when setup succeeded, matching the toggle's final
        // state.
        QCOMPARE(!driver.app().hello().enabledAccount().empty(), on);
        QCOMPARE(textOf(dialog, "helloError"), error);
        // The error label is visible only when it has text to show.
        QCOMPARE(must<QLabel>(dialog, "helloError")->isVisible(), !error.isEmpty());
        QVERIFY(keystore.lastWindow != 0); // the prompt has an owner

        if (on) {
            // A new opening shows it on; switching off forgets the setup and the key.
            SettingsDialog again(driver.app(), {});
            auto* second = must<QCheckBox>(again, "helloToggle");
            QVERIFY(second->isChecked());
            // The new dialog's own query is also held until delivered.
            keystore.deliver();
            QTRY_VERIFY(second->isEnabled());
            QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(8, 8));
            QVERIFY(!second->isChecked());
            QVERIFY(driver.app().hello().enabledAccount().empty());
            // Switching off removes the keyring key exactly once.
            QCOMPARE(keystore.removeCalls, 1);
        }
    }

    void helloUnavailableSaysWhyAndStaysOff()
    {
        FakeHelloKeystore keystore;
        // A keystore problem is shown in place of the hint, and the toggle stays off and disabled.
        keystore.problem = QStringLiteral("Set up Windows Hello in Windows Settings first.");
        ControllerDriver driver(&keystore);
        QVERIFY(driver.toUnlocked());
        SettingsDialog dialog(driver.app(), {});
        // QTRY because the problem reaches the dialog only after the keystore query is answered.
        QTRY_COMPARE(textOf(dialog, "helloHint"), keystore.problem);
        QVERIFY(!must<QCheckBox>(dialog, "helloToggle")->isEnabled());
        QVERIFY(!must<QCheckBox>(dialog, "helloToggle")->isChecked());
    }

    // A reply that arrives after the dialog closed finds nothing to update.
    void helloAnswerAfterCloseIsDropped()
    {
        FakeHelloKeystore keystore;
        keystore.holding = true;
        ControllerDriver driver(&keystore);
        QVERIFY(driver.toUnlocked());
        // Built on the heap so it can be deleted while the keystore still holds the setup request.
        auto* dialog = new SettingsDialog(driver.app(), {});
        dialog->show();
        keystore.deliver();
        QTRY_VERIFY(must<QCheckBox>(*dialog, "helloToggle")->isEnabled());
        QTest::mouseClick(must<QCheckBox>(*dialog, "helloToggle"), Qt::LeftButton, {}, QPoint(8, 8));
        delete dialog;
        // After the dialog is gone, the delivered answer still completes setup in the controller.
        QTRY_VERIFY_WITH_TIMEOUT((keystore.deliver(), !driver.app().hello().enabledAccount().empty()), 10000);
    }

    void accountSection()
    {
        ControllerDriver driver;
        QVERIFY(driver.toUnlocked());
        SettingsDialog dialog(driver.app(), {});
        std::vector<QUrl> opened;
        // The opener records each address and reports success, so no browser is started.
        dialog.setUrlOpener([&opened](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        // Name, email and version come from the ControllerDriver's scripted account.
        QCOMPARE(textOf(dialog, "settingsName"), QStringLiteral("Ada Lovelace"));
        QCOMPARE(textOf(dialog, "settingsEmail"), QStringLiteral("ada@example.com"));
        QCOMPARE(textOf(dialog, "settingsVersion"), QStringLiteral("1.0.0"));
        qh::test::click(dialog, "openWebVault");
        qh::test::click(dialog, "manageAccount");
        qh::test::click(dialog, "deleteAccount");
        // The addresses appear in the order the three buttons were clicked.
        QCOMPARE(opened, (std::vector<QUrl>{QUrl("https://vault.test/web"), QUrl("https://account.test/manage"),
                                            QUrl("https://account.test/manage/Settings/DeleteAccount")}));
        QVERIFY(textOf(dialog, "linkError").isEmpty());
        qh::test::click(dialog, "signOut");
        qh::test::click(dialog, "signOutYes");
        QCOMPARE(driver.app().state().phase, Phase::SignedOut);
    }

    // Signing out deletes the offline copy: it asks once, and the keyboard starts on the safe answer.
    void signOutAsksFirst()
    {
        ControllerDriver driver;
        QVERIFY(driver.toUnlocked());
        SettingsDialog dialog(driver.app(), {});
        dialog.show();
        // Waits for the dialog to become active so the focus checks below mean something.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        qh::test::click(dialog, "signOut");
        // The first click only opens the confirmation; nothing is signed out yet.
        QCOMPARE(driver.app().state().phase, Phase::Unlocked);
        QVERIFY(must<QWidget>(dialog, "signOutConfirm")->isVisible());
        QCOMPARE(QApplication::focusWidget(), must<QWidget>(dialog, "signOutNo"));
        // Space activates the focused "No" button, which cancels.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(driver.app().state().phase, Phase::Unlocked);
        QVERIFY(!must<QWidget>(dialog, "signOutConfirm")->isVisible());
        // After cancelling, focus goes back to the sign-out button.
        QCOMPARE(QApplication::focusWidget(), must<QWidget>(dialog, "signOut"));

        qh::test::click(dialog, "signOut");
        qh::test::click(dialog, "signOutYes");
        QCOMPARE(driver.app().state().phase, Phase::SignedOut);
    }

    // Without a browser the link buttons say so where they were pressed, until one opens.
    void aLinkWithoutABrowserSaysSo_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("address");
        QTest::newRow("web vault") << "openWebVault" << "https://vault.test/web";
        QTest::newRow("manage") << "manageAccount" << "https://account.test/manage";
        QTest::newRow("delete") << "deleteAccount" << "https://account.test/manage/Settings/DeleteAccount";
    }

    void aLinkWithoutABrowserSaysSo()
    {
        QFETCH(QString, button);
        QFETCH(QString, address);
        ControllerDriver driver;
        QVERIFY(driver.toUnlocked());
        SettingsDialog dialog(driver.app(), {});
        bool browser = false;
        // The opener's result follows the flag, so the same click first fails and later succeeds.
        dialog.setUrlOpener([&browser](const QUrl&) { return browser; });
        // A fixed size makes the notice fall below the visible area unless the dialog scrolls to
        // it.
        dialog.resize(560, 480);
        dialog.show();
        qh::test::click(dialog, button.toLatin1().constData());
        QCOMPARE(textOf(dialog, "linkError"),
                 QStringLiteral("No web browser could be started to open %1.").arg(address));
        auto* notice = must<QWidget>(dialog, "linkError");
        QVERIFY(notice->isVisible());
        // Below the buttons, it is scrolled into view rather than left past the edge.
        QWidget* viewport = dialog.findChild<QScrollArea*>()->viewport();
        // QTRY because the scroll can take effect after the layout settles.
        QTRY_VERIFY(viewport->rect().contains(QRect(notice->mapTo(viewport, QPoint(0, 0)), notice->size())));
        browser = true;
        qh::test::click(dialog, button.toLatin1().constData());
        // A successful open hides the notice again.
        QVERIFY(!must<QWidget>(dialog, "linkError")->isVisible());
    }

    // Texts name this desktop's parts, not another system's; "Windows Hello" is the feature's name.
    void speaksOfThisDesktop()
    {
        FakeHelloKeystore keystore;
        ControllerDriver driver(&keystore);
        QVERIFY(driver.toUnlocked());
        SettingsDialog dialog(driver.app(), {});
        keystore.deliver();
        // Waits until the Hello hint is filled, so its text is among those checked.
        QTRY_VERIFY(!textOf(dialog, "helloHint").isEmpty());
        QStringList texts;
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            texts << label->text();
        }
        for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
            texts << button->text();
        }
        for (const QString& text : texts) {
            // A copy of each text has "Windows Hello" removed first, so only other uses of
            // "Windows" fail.
            QVERIFY2(!QString(text).remove(QStringLiteral("Windows Hello")).contains(QStringLiteral("Windows")),
                     qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("this PC")), qPrintable(text));
        }
        QCOMPARE(must<QCheckBox>(dialog, "lockWithWindows")->text(),
                 QStringLiteral("Lock when the session locks or the computer sleeps"));
    }

    void theCaptureSwitchSaysWhenTheDesktopCantHide_data()
    {
        QTest::addColumn<bool>("available");
        QTest::newRow("exclusion works") << true;
        QTest::newRow("no exclusion") << false;
    }

    void theCaptureSwitchSaysWhenTheDesktopCantHide()
    {
        QFETCH(bool, available);
        ControllerDriver driver;
        SettingsDialog::Shell shell;
        shell.captureExclusionAvailable = available;
        SettingsDialog dialog(driver.app(), shell);
        // The problem label exists only without exclusion support, while the check box stays
        // enabled either way.
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("hideFromCaptureProblem")) != nullptr, !available);
        QVERIFY(must<QCheckBox>(dialog, "hideFromCapture")->isEnabled());
    }

    // This desktop has no way to exclude a window from capture, and the window's settings say so.
    void theWindowTellsTheSettingsCaptureCantBeHidden()
    {
        ControllerDriver driver;
        QVERIFY(driver.toUnlocked());
        qh::ui::AppWindow window(driver.app());
        // openSettings creates the dialog as a child of the window, where findChild finds it.
        window.openSettings();
        auto* dialog = window.findChild<SettingsDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("hideFromCaptureProblem")));
        // The dialog is closed before the window and driver go out of scope.
        dialog->close();
    }

    // From the vault page's button, over the window; locking closes it.
    void theWindowOpensItAndLockingClosesIt()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.setTrayAvailable(true);
        window.show();
        QVERIFY(driver.toUnlocked());
        qh::test::click(window, "openSettings");
        // QPointer becomes null once the dialog is deleted, which the final check relies on.
        QPointer<SettingsDialog> dialog = window.findChild<SettingsDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // The check box exists because the window's shell record reports a tray after
        // setTrayAvailable(true).
        QVERIFY(dialog->findChild<QCheckBox*>(QStringLiteral("closeToTray"))); // the window's shell record
        qh::test::click(*dialog, "settingsLock");
        QCOMPARE(driver.app().state().phase, Phase::Locked);
        // Locking closes and deletes the dialog, which QTRY waits for through the null QPointer.
        QTRY_VERIFY(dialog.isNull()); // closed and deleted
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
