// Idle time on a Wayland session, from desktop idle services of the test's own on a private
// session bus.
#include "platform/idle_time.h"
#include "private_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QTest>
#include <QThread>

#include <atomic>

using qh::test::PrivateBus;

namespace {

// The idle time is read with a blocking call, so the services answer from a thread of their own.
class FakeMutterIdleMonitor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")

public:
    // Atomic because the test thread writes it while the services thread reads it in the slot.
    std::atomic<qulonglong> idle{0};

public slots:
    // Exported with ExportAllSlots, so the slot name is the D-Bus method, and qulonglong goes over
    // the bus as a 64-bit unsigned value.
    qulonglong GetIdletime() { return idle; }
};

class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    std::atomic<uint> idle{0};

public slots:
    uint GetSessionIdleTime() { return idle; }
};

// GNOME's screen saver service: the interface, without the idle time.
class FakeScreenSaverWithoutIdleTime : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public slots:
    // Its only method, so a call for the session idle time finds nothing on this object.
    bool GetActive() { return false; }
};

// Which screen saver object a row registers, if any.
enum class ScreenSaver { Absent, WithIdleTime, WithoutIdleTime };

} // namespace

// Registers the enum so it can serve as a QTest data column.
Q_DECLARE_METATYPE(ScreenSaver)

class TestIdleTimeBus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!PrivateBus::available()) {
            QSKIP("dbus-daemon is not installed");
        }
        QVERIFY(sessionBus.start());
        // Set before any session-bus connection is made in this process, so such a connection
        // reaches the private daemon.
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address.toUtf8());
        qputenv("XDG_SESSION_TYPE", "wayland");
        services.start();
        // Qt delivers D-Bus calls to an object in the object's own thread, so these slots answer
        // while the test thread waits in its blocking call.
        mutter.moveToThread(&services);
        screenSaver.moveToThread(&services);
        gnomeScreenSaver.moveToThread(&services);
    }

    void cleanupTestCase()
    {
        QThread* home = thread();
        for (QObject* service : std::initializer_list<QObject*>{&mutter, &screenSaver, &gnomeScreenSaver}) {
            // moveToThread may only be called from the object's current thread, so each move back
            // runs on the services thread and the test waits for it; the objects are members
            // destroyed on the main thread.
            QMetaObject::invokeMethod(
                service, [service, home] { service->moveToThread(home); }, Qt::BlockingQueuedConnection);
        }
        services.quit();
        services.wait();
    }

    void cleanup()
    {
        // Runs after each row: both service names are released and both connections dropped, so
        // every row starts with no idle service on the bus.
        for (const QString& name : {QStringLiteral("mutter"), QStringLiteral("screen-saver")}) {
            QDBusConnection connection(name);
            if (connection.isConnected()) {
                connection.interface()->unregisterService(serviceOf(name));
            }
            QDBusConnection::disconnectFromBus(name);
        }
    }

    void readFromTheDesktop_data()
    {
        QTest::addColumn<bool>("mutterPresent");
        QTest::addColumn<ScreenSaver>("screenSaverKind");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("available");
        // Mutter says 61,000 ms, the screen saver 42,000 ms.
        QTest::newRow("GNOME") << true << ScreenSaver::WithoutIdleTime << qint64(61000) << true;
        QTest::newRow("KDE") << false << ScreenSaver::WithIdleTime << qint64(42000) << true;
        // With both present, Mutter's 61,000 wins over the screen saver's 42,000.
        QTest::newRow("both: Mutter first") << true << ScreenSaver::WithIdleTime << qint64(61000) << true;
        // A screen saver without GetSessionIdleTime counts as no source: 0 and unavailable.
        QTest::newRow("screen saver without idle time") << false << ScreenSaver::WithoutIdleTime << qint64(0) << false;
        QTest::newRow("neither: never idle") << false << ScreenSaver::Absent << qint64(0) << false;
    }

    void readFromTheDesktop()
    {
        QFETCH(bool, mutterPresent);
        QFETCH(ScreenSaver, screenSaverKind);
        QFETCH(qint64, expected);
        QFETCH(bool, available);
        mutter.idle = 61000;
        screenSaver.idle = 42000;
        if (mutterPresent) {
            QVERIFY(offer(QStringLiteral("mutter"), QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), &mutter));
        }
        if (screenSaverKind != ScreenSaver::Absent) {
            // The cast gives both branches of the conditional the common type QObject*.
            QObject* service = screenSaverKind == ScreenSaver::WithIdleTime ? static_cast<QObject*>(&screenSaver)
                                                                            : &gnomeScreenSaver;
            QVERIFY(offer(QStringLiteral("screen-saver"), QStringLiteral("/org/freedesktop/ScreenSaver"), service));
        }

        QCOMPARE(qh::platform::idleMilliseconds(), expected);
        QCOMPARE(qh::platform::idleTimeAvailable(), available);
    }

    void followsInput()
    {
        QVERIFY(offer(QStringLiteral("mutter"), QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), &mutter));
        // 5,000,000,000 exceeds 2^32 = 4,294,967,296; a 32-bit cut would read 705,032,704 instead.
        mutter.idle = 5000000000ULL; // past 32 bits: two months without input
        QCOMPARE(qh::platform::idleMilliseconds(), qint64(5000000000LL));
        mutter.idle = 12;
        QCOMPARE(qh::platform::idleMilliseconds(), qint64(12));
    }

private:
    static QString serviceOf(const QString& connectionName)
    {
        // Every connection name other than mutter maps to the screen saver's bus name.
        return connectionName == QLatin1String("mutter") ? QStringLiteral("org.gnome.Mutter.IdleMonitor")
                                                         : QStringLiteral("org.freedesktop.ScreenSaver");
    }

    bool offer(const QString& connectionName, const QString& path, QObject* service)
    {
        // Each service gets its own named connection so cleanup can release it alone; the chain
        // stops at the first failure and returns false.
        QDBusConnection connection = QDBusConnection::connectToBus(sessionBus.address, connectionName);
        return connection.isConnected() && connection.registerService(serviceOf(connectionName)) &&
               connection.registerObject(path, service, QDBusConnection::ExportAllSlots);
    }

    PrivateBus sessionBus;
    // Started in initTestCase and stopped in cleanupTestCase; a QThread destroyed while still
    // running aborts the program.
    QThread services;
    FakeMutterIdleMonitor mutter;
    FakeScreenSaver screenSaver;
    FakeScreenSaverWithoutIdleTime gnomeScreenSaver;
};

QTEST_MAIN(TestIdleTimeBus)
#include "tst_idle_time_bus.moc"
