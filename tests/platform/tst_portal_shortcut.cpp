// The quick-search shortcut on a Wayland session, against a portal of the test's own on a
// private session bus.
#include "platform/hotkey_manager.h"
#include "private_bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using qh::platform::HotkeyManager;
using qh::test::PrivateBus;

namespace fake {

// One shortcut entry as it crosses the bus: an id and its properties map.
struct Shortcut
{
    QString id;
    QVariantMap properties;
};

// Marshals a shortcut as one structure of a string then an a{sv} map; operator>> must read the
// same order, or bound shortcuts come back garbled.
QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Reads back in the order operator<< wrote; qDBusRegisterMetaType in initTestCase needs both
// operators.
const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace fake

// Needed so the struct and its list can be registered with QtDBus and wrapped in a QVariant for
// the Response results.
Q_DECLARE_METATYPE(fake::Shortcut)

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// The exact text the tests expect from problemChanged and from setHotkeyEnabled whenever the
// shortcut cannot be had.
const QString problemText = QStringLiteral("Another app is using Ctrl+Shift+\\, so Quick Search can't open.");

// Plays the desktop portal: requests answer through Response signals on request objects named
// after the caller and its token, as the portal does.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    // Keeps the connection that holds the portal name, so the Response signals come from the
    // portal's own sender.
    explicit FakePortal(QDBusConnection connection)
        : bus(connection)
    {}

    // Exported as the interface's version property only when offerPortal uses ExportAllProperties.
    uint version() const { return 1; }

    // Response codes put into the Request's Response signal; the tests use 0 for yes and nonzero
    // values for the refusals in their data rows.
    uint sessionResponse = 0;
    uint bindResponse = 0;
    // When false, BindShortcuts answers with an empty shortcuts list, so the client's own shortcut
    // seems left out of the binding.
    bool listOurs = true;

    // Read by the tests to prove that the user was or was not asked again; bindings counts every
    // call, rejected ones too.
    int sessionsCreated = 0;
    int bindings = 0;
    // The session handle last handed out; BindShortcuts rejects any other path, and the tests send
    // Activated signals for it.
    QString sessionPath;
    // What the client asked to bind, checked for its id, preferred trigger and description.
    QList<fake::Shortcut> lastShortcuts;

public slots:
    // Builds the session path from the caller's unique name and its session_handle_token, so
    // ":1.5" with token "s1" gives ".../session/1_5/s1"; the call returns the request path at once
    // and the session handle follows in the Response signal.
    QDBusObjectPath CreateSession(const QVariantMap& options)
    {
        ++sessionsCreated;
        sessionPath = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                          .arg(callerPart(), options.value(QStringLiteral("session_handle_token")).toString());
        return respondLater(options, sessionResponse, {{QStringLiteral("session_handle"), sessionPath}});
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const QList<fake::Shortcut>& shortcuts,
                                  const QString& /*parentWindow*/, const QVariantMap& options)
    {
        ++bindings;
        // A handle from any earlier or other session is refused, as a client reusing a stale path
        // would be.
        if (session.path() != sessionPath) {
            // QDBusContext makes QtDBus send this error in place of the return value, so the empty
            // path is never seen by the caller.
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such session"));
            return {};
        }
        lastShortcuts = shortcuts;
        QList<fake::Shortcut> bound;
        // Each requested id is echoed back with a fixed trigger description; with listOurs false
        // the list stays empty.
        if (listOurs) {
            for (const fake::Shortcut& shortcut : shortcuts) {
                bound.append({shortcut.id, {{QStringLiteral("trigger_description"), QStringLiteral("Ctrl+Shift+\\")}}});
            }
        }
        // Marshalling the list needs the QList<fake::Shortcut> registration from initTestCase.
        return respondLater(options, bindResponse, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
    }

private:
    // Turns the caller's unique name into a path element: ":1.42" becomes "1_42". It reads
    // message(), so it works only while a call is being handled.
    QString callerPart() const
    {
        QString sender = message().service().mid(1);
        return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    }

    // Returns the request path as the method's reply and queues the Response signal with the given
    // code and results for that path.
    QDBusObjectPath respondLater(const QVariantMap& options, uint response, const QVariantMap& results)
    {
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(callerPart(), options.value(QStringLiteral("handle_token")).toString());
        // After the reply, as the portal does.
        QTimer::singleShot(0, this, [this, request, response, results] {
            QDBusMessage signal =
                QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                           QStringLiteral("Response"));
            // Arguments go in the order code then results; the uint marshals as u and the map as
            // a{sv}.
            signal << response << results;
            bus.send(signal);
        });
        return QDBusObjectPath(request);
    }

    QDBusConnection bus;
};

// Builds an Activated signal with a session handle, a shortcut id, a fixed unsigned 64-bit value
// and empty options; which connection sends it is left to the caller, which is what the stranger
// test varies.
QDBusMessage activation(const QString& session, const QString& id)
{
    QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, QStringLiteral("Activated"));
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap();
    return signal;
}

} // namespace

class TestPortalShortcut : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!PrivateBus::available()) {
            QSKIP("dbus-daemon is not installed");
        }
        // Only offscreen runs, because on xcb an X11 grab could stand in for the portal and the
        // problem checks would not hold.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            QSKIP("an X11 grab would stand in for a missing portal");
        }
        // Registered before any portal call, so QtDBus can demarshal BindShortcuts arguments and
        // marshal its results.
        qDBusRegisterMetaType<fake::Shortcut>();
        qDBusRegisterMetaType<QList<fake::Shortcut>>();
        QVERIFY(sessionBus.start());
        // Both variables are set before any HotkeyManager exists, so it connects to the private
        // bus and takes the Wayland path.
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address.toUtf8());
        qputenv("XDG_SESSION_TYPE", "wayland");
    }

    void init()
    {
        // A named connection per test, apart from the manager's default session connection, so the
        // portal is a sender of its own.
        QDBusConnection bus = QDBusConnection::connectToBus(sessionBus.address, QStringLiteral("portal"));
        QVERIFY(bus.isConnected());
        portal = std::make_unique<FakePortal>(bus);
    }

    void cleanup()
    {
        // Dropping the connection releases the portal name and object, so the next test can
        // register them again; the object is destroyed only after that.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
        portal.reset();
    }

    void bindsOnceAndActivationOpensQuickSearch()
    {
        QVERIFY(offerPortal(true));
        HotkeyManager manager;
        QSignalSpy opened(&manager, &HotkeyManager::quickSearchActivated);
        QSignalSpy problems(&manager, &HotkeyManager::problemChanged);

        // The call answers at once with no text; the outcome arrives later as a single
        // problemChanged with empty text once the binding succeeds.
        QCOMPARE(manager.setHotkeyEnabled(true), QString());
        QTRY_COMPARE(problems.count(), 1);
        QCOMPARE(problems.last().at(0).toString(), QString());
        QCOMPARE(portal->sessionsCreated, 1);
        QCOMPARE(portal->lastShortcuts.size(), 1);
        QCOMPARE(portal->lastShortcuts[0].id, QStringLiteral("quick-search"));
        QCOMPARE(portal->lastShortcuts[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
                 QStringLiteral("CTRL+SHIFT+backslash"));
        QVERIFY(!portal->lastShortcuts[0].properties.value(QStringLiteral("description")).toString().isEmpty());

        // Sent from the portal connection, so it passes the manager's check of the sender.
        QVERIFY(portalBus().send(activation(portal->sessionPath, QStringLiteral("quick-search"))));
        QTRY_COMPARE(opened.count(), 1);

        // Another shortcut, or another program's session, is not ours; the press behind them
        // arrives after them, so nothing of theirs is still on its way when it is counted.
        QVERIFY(portalBus().send(activation(portal->sessionPath, QStringLiteral("something-else"))));
        // A path one character longer must not match the session, so a prefix comparison would
        // fail here.
        QVERIFY(portalBus().send(activation(portal->sessionPath + QStringLiteral("x"), QStringLiteral("quick-search"))));
        QVERIFY(portalBus().send(activation(portal->sessionPath, QStringLiteral("quick-search"))));
        QTRY_COMPARE(opened.count(), 2);
        // Leaves room for a wrong third activation to show up before the count is checked again.
        QTest::qWait(50);
        QCOMPARE(opened.count(), 2);

        // Switched off, presses are ignored; switched on again, the same session serves.
        QCOMPARE(manager.setHotkeyEnabled(false), QString());
        // Sent while switched off; the wait shows it is dropped rather than held back.
        QVERIFY(portalBus().send(activation(portal->sessionPath, QStringLiteral("quick-search"))));
        QTest::qWait(100);
        QCOMPARE(opened.count(), 2);
        QCOMPARE(manager.setHotkeyEnabled(true), QString());
        QVERIFY(portalBus().send(activation(portal->sessionPath, QStringLiteral("quick-search"))));
        QTRY_COMPARE(opened.count(), 3);
        QCOMPARE(portal->sessionsCreated, 1);
        // One session and one binding over the whole test: switching back on reuses both.
        QCOMPARE(portal->bindings, 1);
    }

    void activationFromAnotherClientIsIgnored()
    {
        QVERIFY(offerPortal(true));
        HotkeyManager manager;
        QSignalSpy opened(&manager, &HotkeyManager::quickSearchActivated);
        QSignalSpy problems(&manager, &HotkeyManager::problemChanged);
        manager.setHotkeyEnabled(true);
        QTRY_COMPARE(problems.count(), 1);

        // The stranger connection holds no portal name, so only the sender tells its signal apart
        // from a real press; cleanup disconnects it.
        QDBusConnection stranger = QDBusConnection::connectToBus(sessionBus.address, QStringLiteral("stranger"));
        QVERIFY(stranger.send(activation(portal->sessionPath, QStringLiteral("quick-search"))));
        QTest::qWait(200);
        QCOMPARE(opened.count(), 0);
    }

    void refusalGivesTheProblemText_data()
    {
        QTest::addColumn<uint>("sessionResponse");
        QTest::addColumn<uint>("bindResponse");
        QTest::addColumn<bool>("listOurs");
        QTest::newRow("session cancelled by the user") << 1U << 0U << true;
        QTest::newRow("binding refused") << 0U << 2U << true;
        QTest::newRow("binding leaves ours out") << 0U << 0U << false;
    }

    void refusalGivesTheProblemText()
    {
        QFETCH(uint, sessionResponse);
        QFETCH(uint, bindResponse);
        QFETCH(bool, listOurs);
        QVERIFY(offerPortal(true));
        portal->sessionResponse = sessionResponse;
        portal->bindResponse = bindResponse;
        portal->listOurs = listOurs;
        HotkeyManager manager;
        QSignalSpy problems(&manager, &HotkeyManager::problemChanged);

        // Still empty at first because the answer from the portal has not arrived yet.
        QCOMPARE(manager.setHotkeyEnabled(true), QString());
        QTRY_COMPARE(problems.count(), 1);
        QCOMPARE(problems.last().at(0).toString(), problemText);

        // Applying the settings again must not put the question to the user again...
        const int asked = portal->sessionsCreated + portal->bindings;
        // Now the known problem comes back at once, and the wait shows no new CreateSession or
        // BindShortcuts was made.
        QCOMPARE(manager.setHotkeyEnabled(true), problemText);
        QTest::qWait(100);
        QCOMPARE(portal->sessionsCreated + portal->bindings, asked);

        // ...but switching it off and on does, and an answer of yes clears the problem.
        portal->sessionResponse = 0;
        portal->bindResponse = 0;
        portal->listOurs = true;
        manager.setHotkeyEnabled(false);
        QCOMPARE(manager.setHotkeyEnabled(true), QString());
        QTRY_COMPARE(problems.count(), 2);
        QCOMPARE(problems.last().at(0).toString(), QString());
        // A cancelled session makes the retry create a new one, so 2 sessions for the first row; a
        // refused or incomplete binding keeps the session, so 1.
        QCOMPARE(portal->sessionsCreated, 1 + (sessionResponse != 0 ? 1 : 0));
    }

    void withoutGlobalShortcutsTheProblemText_data()
    {
        QTest::addColumn<bool>("servicePresent");
        QTest::newRow("no portal") << false;
        QTest::newRow("portal without global shortcuts") << true;
    }

    // With servicePresent false no name is registered at all; with true the name exists but the
    // object exports none of FakePortal's slots or properties.
    void withoutGlobalShortcutsTheProblemText()
    {
        QFETCH(bool, servicePresent);
        if (servicePresent) {
            QVERIFY(offerPortal(false));
        }
        HotkeyManager manager;
        QSignalSpy problems(&manager, &HotkeyManager::problemChanged);
        QCOMPARE(manager.setHotkeyEnabled(true), QString());
        QTRY_COMPARE(problems.count(), 1);
        // Offscreen there is no X11 grab to fall back on either.
        QCOMPARE(problems.last().at(0).toString(), problemText);
        // No CreateSession may be attempted when GlobalShortcuts is not on offer; the portal
        // object itself always exists from init.
        QCOMPARE(portal->sessionsCreated, 0);
    }

private:
    bool offerPortal(bool withShortcuts)
    {
        QDBusConnection bus = portalBus();
        const QDBusConnection::RegisterOptions exported =
            withShortcuts ? QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                          : QDBusConnection::ExportNonScriptableSlots;
        // If the name cannot be claimed, the object is not registered and the test fails on the
        // returned false.
        return bus.registerService(portalService) && bus.registerObject(portalPath, portal.get(), exported);
    }

    // Looks up the named connection opened in init rather than opening another one.
    static QDBusConnection portalBus() { return QDBusConnection(QStringLiteral("portal")); }

    // Started once in initTestCase; its address is what every connection here uses.
    PrivateBus sessionBus;
    std::unique_ptr<FakePortal> portal;
};

QTEST_MAIN(TestPortalShortcut)
#include "tst_portal_shortcut.moc"
