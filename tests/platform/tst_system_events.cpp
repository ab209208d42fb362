/*
 * Tests SystemEvents against private session and system buses that the test owns. A FakeLogind on
 * the system bus answers GetSessionByPID, and named connections holding the logind and
 * screen-saver names send PrepareForSleep, Lock and ActiveChanged signals. The tests check which
 * of these become SystemEvents signals and that senders without those names are ignored. They also
 * check that InstanceGuard's requests from a second instance arrive as showRequested or
 * quickSearchRequested, and that dead bus addresses make nothing fail. initTestCase has to run
 * first, because it sets the bus addresses before any SystemEvents is made.
 */
#include "platform/instance_guard.h"
#include "platform/system_events.h"
#include "private_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using qh::platform::InstanceGuard;
using qh::platform::SystemEvents;
using qh::test::PrivateBus;

namespace {

// The only session the fake logind ever reports, whatever the pid; only Lock on this path counts
// as ours.
const QString ownSession = QStringLiteral("/org/freedesktop/login1/session/_7");

// Answers GetSessionByPID as logind does.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public slots:
    // Ignores the pid, so every process is told it belongs to ownSession.
    QDBusObjectPath GetSessionByPID(uint /*pid*/) { return QDBusObjectPath(ownSession); }
};

// Builds a signal with the given arguments; an empty list gives a signal without arguments, as
// Lock is.
QDBusMessage signalMessage(const QString& path, const QString& interface, const QString& name, const QVariantList& args)
{
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(args);
    return message;
}

} // namespace

class TestSystemEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!PrivateBus::available()) {
            QSKIP("dbus-daemon is not installed");
        }
        // Both buses are started and their addresses exported before any connection, so every
        // SystemEvents made later uses them.
        QVERIFY(sessionBus.start());
        QVERIFY(systemBus.start());
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address.toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address.toUtf8());

        QDBusConnection logind = QDBusConnection::connectToBus(systemBus.address, QStringLiteral("logind"));
        QVERIFY(logind.isConnected());
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
        // ExportAllSlots exposes GetSessionByPID, the one call SystemEvents makes here.
        QVERIFY(logind.registerObject(QStringLiteral("/org/freedesktop/login1"), &fakeLogind,
                                      QDBusConnection::ExportAllSlots));

        QDBusConnection screenSaver = QDBusConnection::connectToBus(sessionBus.address, QStringLiteral("screen-saver"));
        QVERIFY(screenSaver.isConnected());
        // The connection only holds the name; the test sends ActiveChanged from it.
        QVERIFY(screenSaver.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }

    // Drops the named connections, so the fake services' names go with them.
    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("screen-saver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    }

    void sleepSignalsBecomeSuspendAndResume_data()
    {
        QTest::addColumn<bool>("starting");
        QTest::newRow("going to sleep") << true;
        QTest::newRow("woken up") << false;
    }

    void sleepSignalsBecomeSuspendAndResume()
    {
        QFETCH(bool, starting);
        SystemEvents events;
        QSignalSpy suspending(&events, &SystemEvents::suspending);
        QSignalSpy resumed(&events, &SystemEvents::resumed);
        QSignalSpy locked(&events, &SystemEvents::sessionLocked);

        QVERIFY(sendSleep(starting));
        // The spy for the expected signal must reach 1 while the other stays at 0.
        QTRY_COMPARE((starting ? suspending : resumed).count(), 1);
        QCOMPARE((starting ? resumed : suspending).count(), 0);
        QCOMPARE(locked.count(), 0);
    }

    void lockOfThisSessionOnly()
    {
        SystemEvents events;
        QSignalSpy locked(&events, &SystemEvents::sessionLocked);
        QSignalSpy suspending(&events, &SystemEvents::suspending);
        // The session's object is known only once logind has answered, so Lock is sent until it
        // arrives; a sleep signal behind it flushes the copies still on their way, since one
        // sender's messages arrive in order.
        QTRY_VERIFY(sendLock(ownSession) && locked.count() > 0);
        QVERIFY(sendSleep(true));
        QTRY_COMPARE(suspending.count(), 1);

        // Another session locking says nothing about ours.
        locked.clear();
        // A Lock for session _99, from the real logind sender, must be ignored because the path
        // differs.
        QVERIFY(sendLock(QStringLiteral("/org/freedesktop/login1/session/_99")));
        QVERIFY(sendSleep(true));
        // Once the sleep signal sent after it has arrived, the Lock has too, so a count of 0 is
        // final.
        QTRY_COMPARE(suspending.count(), 2);
        QCOMPARE(locked.count(), 0);
    }

    void screenLockLocksAndUnlockDoesNot()
    {
        SystemEvents events;
        QSignalSpy locked(&events, &SystemEvents::sessionLocked);
        QDBusConnection screenSaver(QStringLiteral("screen-saver"));
        const auto activeChanged = [&](bool active) {
            return screenSaver.send(signalMessage(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                  QStringLiteral("org.freedesktop.ScreenSaver"),
                                                  QStringLiteral("ActiveChanged"), {active}));
        };
        // Going inactive first must not count; only the change to active locks.
        QVERIFY(activeChanged(false));
        QVERIFY(activeChanged(true));
        QTRY_COMPARE(locked.count(), 1);
        QTest::qWait(100); // room for a wrong second signal to show up
        QCOMPARE(locked.count(), 1);
    }

    void onlyLogindCanSendSleep()
    {
        SystemEvents events;
        QSignalSpy suspending(&events, &SystemEvents::suspending);
        // An unnamed system-bus connection, so the same signal differs only in its sender.
        QDBusConnection stranger = QDBusConnection::connectToBus(systemBus.address, QStringLiteral("stranger"));
        QVERIFY(stranger.isConnected());
        QVERIFY(stranger.send(signalMessage(QStringLiteral("/org/freedesktop/login1"),
                                            QStringLiteral("org.freedesktop.login1.Manager"),
                                            QStringLiteral("PrepareForSleep"), {true})));
        QTest::qWait(100);
        QCOMPARE(suspending.count(), 0);
        // A real PrepareForSleep afterwards shows the events object was listening all along.
        QVERIFY(sendSleep(true));
        QTRY_COMPARE(suspending.count(), 1);
    }

    void laterStartRequestIsForwarded_data()
    {
        QTest::addColumn<bool>("quickSearch");
        QTest::newRow("show the window") << false;
        QTest::newRow("open quick search") << true;
    }

    void laterStartRequestIsForwarded()
    {
        QFETCH(bool, quickSearch);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        // The guards made here get a fresh XDG_RUNTIME_DIR, which is restored once the second
        // guard is gone.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        InstanceGuard first;
        QVERIFY(first.primary());
        // The first instance hands its channel to SystemEvents, which turns incoming requests into
        // signals.
        SystemEvents events(first.takeShowChannel());
        QSignalSpy shown(&events, &SystemEvents::showRequested);
        QSignalSpy searched(&events, &SystemEvents::quickSearchRequested);
        {
            // Scoped so the second guard is destroyed before the wait.
            InstanceGuard second;
            QVERIFY(quickSearch ? second.requestQuickSearch() : second.requestShow());
        }
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        // wait() runs the event loop for up to 5 s until the expected signal arrives.
        QVERIFY((quickSearch ? searched : shown).wait(5000));
        QTest::qWait(50);
        QCOMPARE((quickSearch ? shown : searched).count(), 0);
    }

    void withoutBusesNothingFails()
    {
        const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray system = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        QTemporaryDir nowhere;
        // A socket path in an empty temporary directory, so connecting always fails.
        const QByteArray deadAddress = "unix:path=" + nowhere.filePath(QStringLiteral("no-bus")).toLocal8Bit();
        qputenv("DBUS_SESSION_BUS_ADDRESS", deadAddress);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", deadAddress);
        {
            SystemEvents events;
            QSignalSpy suspending(&events, &SystemEvents::suspending);
            // Sent over the logind connection opened in initTestCase, so it reaches the private
            // system bus, which events cannot hear without a bus of its own.
            QVERIFY(sendSleep(true));
            QTest::qWait(100);
            QCOMPARE(suspending.count(), 0);
        }
        // Restored so later tests see the private buses again.
        qputenv("DBUS_SESSION_BUS_ADDRESS", session);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", system);
    }

private:
    static bool sendSleep(bool starting)
    {
        return QDBusConnection(QStringLiteral("logind"))
            .send(signalMessage(QStringLiteral("/org/freedesktop/login1"),
                                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                {starting}));
    }

    // Sends Lock as logind's session interface would, on the given session's path.
    static bool sendLock(const QString& sessionPath)
    {
        return QDBusConnection(QStringLiteral("logind"))
            .send(signalMessage(sessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"),
                                {}));
    }

    PrivateBus sessionBus;
    PrivateBus systemBus;
    // Registered on the logind connection in initTestCase; it lives as long as the test object.
    FakeLogind fakeLogind;
};

QTEST_GUILESS_MAIN(TestSystemEvents)
#include "tst_system_events.moc"
