// The desktop shell wires the desktop's events, the hotkey setting and the exit to the vault and window.
#include "platform/hotkey_manager.h"
#include "platform/instance_guard.h"
#include "platform/system_events.h"
#include "support/controller_driver.h"
#include "ui/shell/desktop_shell.h"
#include "ui/vault/quick_search.h"
#include "ui/window/app_window.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using qh::client::Phase;
using qh::test::ControllerDriver;
using qh::ui::DesktopShell;

namespace {

// Chooses which system signal a test row emits.
enum class Event { SessionLocked, Suspending };

} // namespace

// Lets Event be stored in a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(Event)

class TestDesktopShell : public QObject
{
    Q_OBJECT

private slots:
    // runtime is a member, so the directory it names lasts for every test in this object.
    void initTestCase()
    {
        // The single-instance socket of these tests stays out of the real session's.
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }

    // Only meaningful on a desktop without a notification area. The window is told a tray exists,
    // yet the shell creates no icon and clears that flag in the window's shell state.
    void withoutANotificationAreaThereIsNoTray()
    {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            QSKIP("this desktop has a notification area");
        }
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.setTrayAvailable(true);
        DesktopShell shell(driver.app(), window);
        QVERIFY(!shell.trayIcon());
        QVERIFY(!window.shell().trayAvailable);
    }

    void systemLockAndSleepLockTheVault_data()
    {
        QTest::addColumn<Event>("event");
        QTest::addColumn<bool>("lockWithWindows");
        QTest::addColumn<Phase>("phase");
        QTest::newRow("session lock") << Event::SessionLocked << true << Phase::Locked;
        QTest::newRow("sleep") << Event::Suspending << true << Phase::Locked;
        QTest::newRow("session lock, not asked to") << Event::SessionLocked << false << Phase::Unlocked;
        QTest::newRow("sleep, not asked to") << Event::Suspending << false << Phase::Unlocked;
    }

    // The shell is built before the unlock, so its system-event connections are in place. Emitting
    // the signals directly stands in for the desktop's own events. Only when lockWithWindows is
    // set does either event lock the vault.
    void systemLockAndSleepLockTheVault()
    {
        QFETCH(Event, event);
        QFETCH(bool, lockWithWindows);
        QFETCH(Phase, phase);

        ControllerDriver driver;
        driver.app().settings().update([&](qh::client::SecuritySettings& s) { s.lockWithWindows = lockWithWindows; });
        qh::ui::AppWindow window(driver.app());
        DesktopShell shell(driver.app(), window);
        QVERIFY(driver.toUnlocked());

        if (event == Event::SessionLocked) {
            emit shell.systemEvents().sessionLocked();
        } else {
            emit shell.systemEvents().suspending();
        }
        QCOMPARE(driver.app().state().phase, phase);
    }

    // The first guard claims the primary role and hands its show channel to the shell. A second
    // guard's show request travels through that channel, and the window appears once the event
    // loop delivers it.
    void laterStartBringsTheWindowForward()
    {
        qh::platform::InstanceGuard first;
        QVERIFY(first.primary());
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        DesktopShell shell(driver.app(), window, first.takeShowChannel());
        QVERIFY(window.isHidden());

        qh::platform::InstanceGuard second;
        QVERIFY(second.requestShow());
        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 10000);
    }

    // A shortcut of the desktop's own settings runs the program a second time with --quick-search.
    void laterStartWithQuickSearch_data()
    {
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("unlocked: quick search opens") << true;
        QTest::newRow("locked: the window comes forward") << false;
    }

    // Runs the real application binary a second time with --quick-search. If unlocked, the running
    // instance opens quick search and leaves the window hidden; if locked, it brings the window
    // forward instead.
    void laterStartWithQuickSearch()
    {
        QFETCH(bool, unlocked);
        qh::platform::InstanceGuard first;
        QVERIFY(first.primary());
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        DesktopShell shell(driver.app(), window, first.takeShowChannel());
        QVERIFY(unlocked ? driver.toUnlocked() : driver.toLocked());
        QVERIFY(window.isHidden());

        QProcess second;
        second.start(QStringLiteral(TARNWICK_APP_PATH), {QStringLiteral("--quick-search")});
        // Our event loop runs meanwhile: it serves the channel the second start writes to.
        QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
        // A clean exit with code 0 means the second start delivered its request and quit.
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        if (unlocked) {
            QTRY_VERIFY_WITH_TIMEOUT(shell.quickSearch().isVisible(), 10000);
            QVERIFY(window.isHidden());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 10000);
            QVERIFY(!shell.quickSearch().isVisible());
        }
    }

    // Emitting the activation signal directly stands in for the key press. While locked, this
    // shows and restores the minimized window.
    void hotkeyWhileLockedBringsTheWindowForward()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        DesktopShell shell(driver.app(), window);
        QVERIFY(driver.toLocked());
        window.showMinimized();

        emit shell.hotkeyManager().quickSearchActivated();
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }

    // The probe is asked the same question on the same display, so its answer is the problem the
    // window should report. Turning the setting off clears the report; turning it back on reports
    // it again.
    void hotkeyFollowsTheSetting()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        DesktopShell shell(driver.app(), window);
        // What the manager answers on this display decides what the window must show.
        qh::platform::HotkeyManager probe;
        const QString problem = probe.setHotkeyEnabled(true);
        probe.setHotkeyEnabled(false);
        QCOMPARE(window.shell().hotkeyProblem, problem);

        driver.app().settings().update([](qh::client::SecuritySettings& s) { s.quickSearch = false; });
        QCOMPARE(window.shell().hotkeyProblem, QString());
        driver.app().settings().update([](qh::client::SecuritySettings& s) { s.quickSearch = true; });
        QCOMPARE(window.shell().hotkeyProblem, problem);
    }

    // With clipboardSeconds at 0, no timer clears the clipboard. Any clearing here must therefore
    // come from quitting.
    void quittingClearsTheClipboardAndLocks()
    {
        ControllerDriver driver;
        driver.app().settings().update([](qh::client::SecuritySettings& s) { s.clipboardSeconds = 0; });
        qh::ui::AppWindow window(driver.app());
        DesktopShell shell(driver.app(), window);
        QVERIFY(driver.toUnlocked());
        window.clipboard().copy(QStringLiteral("hunter2"), true);

        // Queues a quit so exec() returns almost immediately and the shell's exit handling runs.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        QApplication::exec();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QCOMPARE(driver.app().state().phase, Phase::Locked);
    }

private:
    // Temporary runtime directory that XDG_RUNTIME_DIR points at for these tests.
    QTemporaryDir runtime;
};

QTEST_MAIN(TestDesktopShell)
#include "tst_desktop_shell.moc"
