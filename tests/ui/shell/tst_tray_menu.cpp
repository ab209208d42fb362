// The tray menu and tool tip follow the controller's phase, and its entries act on the window and vault.
#include "support/controller_driver.h"
#include "ui/shell/tray_menu.h"
#include "ui/window/app_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using qh::client::Phase;
using qh::test::ControllerDriver;
using Reach = ControllerDriver::Reach;

namespace {

// Finds a menu entry by its object name, so the tests address entries without relying on their
// visible text.
QAction* entry(qh::ui::TrayMenu& tray, const char* objectName)
{
    return tray.menu()->findChild<QAction*>(QLatin1String(objectName));
}

// Sees the quit request QCoreApplication::quit delivers to the application object.
class QuitWatcher : public QObject
{
public:
    // A filter on the application object sees the events of every object; only a Quit sent to the
    // application itself is recorded.
    QuitWatcher() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit) {
            quitRequested = true;
        }
        // Returning false lets the quit go on as usual.
        return false;
    }
    bool quitRequested = false;
};

} // namespace

// Registers Reach so it can be a QTest data column.
Q_DECLARE_METATYPE(Reach)

class TestTrayMenu : public QObject
{
    Q_OBJECT

private slots:
    void entries()
    {
        ControllerDriver driver;
        QWidget window;
        qh::ui::TrayMenu tray(driver.app(), &window);

        QStringList texts;
        for (const QAction* action : tray.menu()->actions()) {
            // Separators become "-", so the comparison checks order and grouping as well as
            // labels.
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        QCOMPARE(texts, (QStringList{"Open Tarnwick Passwords", "-", "Lock", "-", "Quit"}));
    }

    void followsThePhase_data()
    {
        QTest::addColumn<Reach>("target");
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("signed out") << Reach::SignedOut << false;
        QTest::newRow("needs setup") << Reach::NeedsSetup << false;
        QTest::newRow("locked") << Reach::Locked << false;
        QTest::newRow("unlocked") << Reach::Unlocked << true;
        QTest::newRow("locked after being unlocked") << Reach::LockedAgain << false;
    }

    void followsThePhase()
    {
        QFETCH(Reach, target);
        QFETCH(bool, unlocked);

        ControllerDriver driver;
        QWidget window;
        qh::ui::TrayMenu tray(driver.app(), &window);
        // The spy is attached before the phase changes, so every tool tip announced on the way is
        // recorded; the last one must match the final text.
        QSignalSpy toolTips(&tray, &qh::ui::TrayMenu::toolTipChanged);
        QVERIFY(driver.reach(target));

        const QString expected =
            unlocked ? QStringLiteral("Tarnwick Passwords: unlocked") : QStringLiteral("Tarnwick Passwords: locked");
        QCOMPARE(tray.toolTip(), expected);
        QVERIFY(!toolTips.isEmpty());
        QCOMPARE(toolTips.last().at(0).toString(), expected);
        // Lock can be used only while unlocked.
        QCOMPARE(entry(tray, "trayLock")->isEnabled(), unlocked);
    }

    void lockClearsACopiedSecret()
    {
        ControllerDriver driver;
        // A delay of 0 turns off the timed clear, so an empty clipboard afterwards can only come
        // from the lock.
        driver.app().settings().update([](qh::client::SecuritySettings& s) { s.clipboardSeconds = 0; });
        qh::ui::AppWindow window(driver.app());
        qh::ui::TrayMenu tray(driver.app(), &window);
        QVERIFY(driver.toUnlocked());
        window.clipboard().copy(QStringLiteral("hunter2"), true);

        entry(tray, "trayLock")->trigger();
        // Both checks run straight after trigger, with no event loop, so the lock and the clear
        // must happen during the trigger.
        QCOMPARE(driver.app().state().phase, Phase::Locked);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void openBringsTheWindowForward()
    {
        ControllerDriver driver;
        QWidget window;
        qh::ui::TrayMenu tray(driver.app(), &window);
        // Minimised and then hidden, so Open must both show the window and restore it.
        window.showMinimized();
        window.hide(); // closed to the tray

        entry(tray, "trayOpen")->trigger();
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }

    void quitQuits()
    {
        ControllerDriver driver;
        QWidget window;
        qh::ui::TrayMenu tray(driver.app(), &window);

        QuitWatcher watcher;
        // The entry is triggered only once QApplication::exec runs; a second zero timer then ends
        // the loop with exit(0) either way, so the test cannot hang and the watcher alone decides
        // the result.
        QTimer::singleShot(0, &tray, [&] {
            entry(tray, "trayQuit")->trigger();
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        });
        QApplication::exec();
        QVERIFY(watcher.quitRequested);
    }
};

QTEST_MAIN(TestTrayMenu)
#include "tst_tray_menu.moc"
