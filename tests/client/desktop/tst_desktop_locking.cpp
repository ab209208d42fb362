/*
 * Runs private session and system D-Bus daemons, claims the logind and screen-saver names on them,
 * and sends the signals those services emit, checking that SystemEvents turns them into AutoLock
 * calls that lock the vault. Desktop wires screen lock and suspend to lockForSystem, which obeys
 * the lock-with-system setting, and resume to checkIdle, which compares the idle time with the
 * 5-minute period.
 */
#include "client/desktop/auto_lock.h"
#include "platform/private_bus.h"
#include "platform/system_events.h"
#include "support/controller_driver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

using qh::client::AutoLock;
using qh::client::Phase;
using qh::client::SecuritySettings;
using qh::platform::SystemEvents;
using qh::test::PrivateBus;

namespace {

constexpr qint64 minute = 60000;

// The vault, the bus signals and the auto-lock wired together as the desktop shell does.
struct Desktop
{
    // driver and idle are declared before autoLock, so they exist when its constructor runs.
    Desktop()
        : autoLock(driver.app(), [this] { return idle; })
    {
        QObject::connect(&events, &SystemEvents::sessionLocked, &autoLock, &AutoLock::lockForSystem);
        QObject::connect(&events, &SystemEvents::suspending, &autoLock, &AutoLock::lockForSystem);
        QObject::connect(&events, &SystemEvents::resumed, &autoLock, &AutoLock::checkIdle);
    }

    qh::test::ControllerDriver driver;
    qint64 idle = 0;
    SystemEvents events;
    AutoLock autoLock;
};

// Emits a signal with one boolean argument from the named connection and returns false when the
// bus refuses it.
bool send(const QString& connection, const QString& path, const QString& interface, const QString& name, bool arg)
{
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message << arg;
    return QDBusConnection(connection).send(message);
}

} // namespace

class TestDesktopLocking : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!PrivateBus::available()) {
            // Without a daemon the private buses cannot start, so the whole case is skipped rather
            // than failed.
            QSKIP("dbus-daemon is not installed");
        }
        QVERIFY(sessionBus.start());
        QVERIFY(systemBus.start());
        // Setting the bus addresses points later default session and system connections at the
        // private daemons rather than the machine's own.
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address.toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address.toUtf8());
        // The named connections own the well-known service names, so the signals they send come
        // from those owners.
        QVERIFY(QDBusConnection::connectToBus(systemBus.address, QStringLiteral("logind"))
                    .registerService(QStringLiteral("org.freedesktop.login1")));
        QVERIFY(QDBusConnection::connectToBus(sessionBus.address, QStringLiteral("screen-saver"))
                    .registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }

    void cleanupTestCase()
    {
        // Closes the two named connections opened in initTestCase.
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("screen-saver"));
    }

    void systemSignalsLockTheVault_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("lockWithWindows");
        QTest::addColumn<qint64>("idle");
        QTest::addColumn<bool>("locks");

        QTest::newRow("screen locked") << "screen locked" << true << qint64(0) << true;
        QTest::newRow("screen locked, not asked to") << "screen locked" << false << qint64(0) << false;
        // PrepareForSleep carries true when going to sleep and false on waking.
        QTest::newRow("going to sleep") << "sleep" << true << qint64(0) << true;
        QTest::newRow("going to sleep, not asked to") << "sleep" << false << qint64(0) << false;
        // Waking runs checkIdle, which locks after 180 minutes idle against a 5-minute period
        // whatever the system-lock choice, but not after 2 minutes.
        QTest::newRow("waking after a long sleep") << "wake" << false << 3 * 60 * minute << true;
        QTest::newRow("waking after a short sleep") << "wake" << false << 2 * minute << false;
    }

    void systemSignalsLockTheVault()
    {
        QFETCH(QString, event);
        QFETCH(bool, lockWithWindows);
        QFETCH(qint64, idle);
        QFETCH(bool, locks);

        Desktop desktop;
        desktop.driver.app().settings().update([&](SecuritySettings& s) {
            s.autoLockMinutes = 5;
            s.lockWithWindows = lockWithWindows;
        });
        QVERIFY(desktop.driver.toUnlocked());
        desktop.idle = idle;

        if (event == "screen locked") {
            QVERIFY(send(QStringLiteral("screen-saver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), true));
        } else {
            QVERIFY(send(QStringLiteral("logind"), QStringLiteral("/org/freedesktop/login1"),
                         QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                         event == "sleep"));
        }
        if (locks) {
            QTRY_COMPARE(desktop.driver.app().state().phase, Phase::Locked);
        } else {
            // No signal confirms that a lock did not happen, so the test waits and then checks.
            QTest::qWait(200); // room for a wrong lock to happen
            QCOMPARE(desktop.driver.app().state().phase, Phase::Unlocked);
        }
    }

private:
    // Kept for the whole case so the buses outlive every test.
    PrivateBus sessionBus;
    PrivateBus systemBus;
};

QTEST_GUILESS_MAIN(TestDesktopLocking)
#include "tst_desktop_locking.moc"
