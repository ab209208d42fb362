/*
 * Drives the desktop portal's global-shortcuts protocol as a small state machine: bind probes the
 * interface's version property, then creates a portal session, then binds the quick-search
 * shortcut in it. Each portal request answers through a Response signal on a request object whose
 * path is built from the connection's unique name and a fresh token, so the slot is connected
 * before the call goes out. onResponse tells the session answer from the binding answer by whether
 * sessionPath is set yet. finish records each outcome and announces it through stateChanged. All
 * calls use the connection named at construction, so a test's private bus is used throughout.
 */
#include "platform/portal_shortcut.h"

#include "platform/desktop_session.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QtDebug>

#include <algorithm>

namespace qh::platform::portal {

// One entry of the a(sa{sv}) lists the portal takes and gives: a shortcut's id and properties.
struct ShortcutEntry
{
    QString id;
    QVariantMap properties;
};

// Writes the entry as a structure of a string and an a{sv} map; operator>> below must read the
// fields back in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace qh::platform::portal

// Lets QVariant hold the entry, which QVariant::fromValue in bindShortcut and qdbus_cast in
// onResponse both rely on.
Q_DECLARE_METATYPE(qh::platform::portal::ShortcutEntry)

namespace qh::platform {

namespace {

using portal::ShortcutEntry;

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// In the notation of the desktop's shortcut settings; the desktop may offer another.
const QString preferredTrigger = QStringLiteral("CTRL+SHIFT+backslash");

void registerTypes()
{
    // The static initialiser registers the types once per process, however many PortalShortcut
    // objects are built.
    static const bool registered = [] {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
        return true;
    }();
    Q_UNUSED(registered)
}

QDBusMessage portalCall(const QString& method)
{
    return QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
}

// The portal sends object paths; some versions put the session handle in as a string.
QString pathOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    // Any other value goes through toString; one that can't convert gives an empty path, which
    // onResponse treats as a refusal.
    return value.toString();
}

} // namespace

// Keeps only the connection's name; each later use reopens it as QDBusConnection(connectionName),
// reaching the connection sessionBus opened.
PortalShortcut::PortalShortcut(QObject* parent)
    : QObject(parent)
    , connectionName(sessionBus().name())
{
    registerTypes();
}

PortalShortcut::~PortalShortcut()
{
    stopAwaiting();
    // The Close call is sent without waiting for a reply, since this object is going away.
    if (!sessionPath.isEmpty()) {
        QDBusConnection(connectionName)
            .send(QDBusMessage::createMethodCall(portalService, sessionPath, sessionInterface, QStringLiteral("Close")));
    }
}

void PortalShortcut::bind()
{
    // Unavailable is final: once the probe has failed, later calls do nothing. Unbound and Refused
    // go on to ask again.
    if (current == State::Binding || current == State::Bound || current == State::Unavailable) {
        return;
    }
    QDBusConnection bus(connectionName);
    if (!bus.isConnected()) {
        finish(State::Unavailable);
        return;
    }
    // Set before any asynchronous step, so a second bind while waiting returns at once.
    current = State::Binding;
    if (!sessionPath.isEmpty()) {
        bindShortcut(); // the session stays; only the binding was refused
        return;
    }
    // A portal without global shortcuts answers the property with an error.
    QDBusMessage probe = QDBusMessage::createMethodCall(portalService, portalPath,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    // Properties.Get takes the interface name, then the property name.
    probe << shortcutsInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(probe), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (call->isError()) {
            qInfo().noquote() << "Global shortcuts portal:" << call->error().message();
            finish(State::Unavailable);
            return;
        }
        createSession();
    });
}

void PortalShortcut::createSession()
{
    // Each request gets a fresh token, for example tarnwick1 for the session and tarnwick2 for the
    // binding, so a late Response to an earlier request can't match the current path.
    const QString token = QStringLiteral("tarnwick%1").arg(++tokenCounter);
    const QString expected = awaitResponse(token);
    QDBusMessage call = portalCall(QStringLiteral("CreateSession"));
    call << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), QStringLiteral("tarnwick_session%1").arg(tokenCounter)}};
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(connectionName).asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, expected](QDBusPendingCallWatcher* pending) {
        pending->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *pending;
        // A failed call means the portal exists but made no session, so this is Refused rather
        // than Unavailable.
        if (reply.isError()) {
            qInfo().noquote() << "Global shortcuts portal: no session:" << reply.error().message();
            finish(State::Refused);
        } else if (reply.value().path() != expected && requestPath == expected) {
            // An old portal that named the request its own way.
            stopAwaiting();
            // requestPath still equal to expected means no Response has arrived yet, so the slot
            // moves to the path the portal returned.
            requestPath = reply.value().path();
            QDBusConnection(connectionName)
                .connect(portalService, requestPath, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
        }
    });
}

void PortalShortcut::bindShortcut()
{
    const QString token = QStringLiteral("tarnwick%1").arg(++tokenCounter);
    // The returned path is not needed here; requestPath already holds it for onResponse.
    awaitResponse(token);
    const QList<ShortcutEntry> shortcuts{
        {QString::fromLatin1(shortcutId),
         {{QStringLiteral("description"), tr("Open Quick Search")},
          {QStringLiteral("preferred_trigger"), preferredTrigger}}}};
    QDBusMessage call = portalCall(QStringLiteral("BindShortcuts"));
    // The portal's argument order: session handle, shortcut list, an empty parent window
    // identifier, then options carrying the token.
    call << QVariant::fromValue(QDBusObjectPath(sessionPath)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(connectionName).asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* pending) {
        pending->deleteLater();
        // Only a failure of the call itself is handled here; the binding's outcome arrives through
        // Response.
        if (pending->isError()) {
            qInfo().noquote() << "Global shortcuts portal: no binding:" << pending->error().message();
            finish(State::Refused);
        }
    });
}

QString PortalShortcut::awaitResponse(const QString& token)
{
    stopAwaiting();
    QDBusConnection bus(connectionName);
    // A unique name such as :1.42 becomes 1_42: the leading colon is dropped and dots become
    // underscores.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    bus.connect(portalService, requestPath, requestInterface, QStringLiteral("Response"), this,
                SLOT(onResponse(uint, QVariantMap)));
    return requestPath;
}

void PortalShortcut::stopAwaiting()
{
    if (requestPath.isEmpty()) {
        return;
    }
    QDBusConnection(connectionName)
        .disconnect(portalService, requestPath, requestInterface, QStringLiteral("Response"), this,
                    SLOT(onResponse(uint, QVariantMap)));
    requestPath.clear();
}

void PortalShortcut::onResponse(uint response, const QVariantMap& results)
{
    // Responses that arrive once the object has left Binding are ignored.
    if (current != State::Binding) {
        return;
    }
    // A request answers only once, so its subscription is dropped before anything else.
    stopAwaiting();
    // 0: done; 1: the user cancelled; 2: anything else.
    if (response != 0) {
        qInfo("Global shortcuts portal: request ended with %u", response);
        finish(State::Refused);
        return;
    }
    // An empty sessionPath means this answers CreateSession; otherwise it answers BindShortcuts.
    if (sessionPath.isEmpty()) {
        sessionPath = pathOf(results.value(QStringLiteral("session_handle")));
        if (sessionPath.isEmpty()) {
            finish(State::Refused);
            return;
        }
        // Activated is subscribed on the portal path for every session; onActivated filters by
        // session and id.
        QDBusConnection(connectionName)
            .connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                     SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        bindShortcut();
        return;
    }
    // The desktop lists what it bound; ours missing means the user left it out.
    if (!results.contains(QStringLiteral("shortcuts"))) {
        // A reply without a shortcuts list is taken as success.
        finish(State::Bound);
        return;
    }
    // qdbus_cast unpacks the QDBusArgument in the map through the registered operator>>.
    const auto bound = qdbus_cast<QList<ShortcutEntry>>(results.value(QStringLiteral("shortcuts")));
    const bool ours = std::any_of(bound.begin(), bound.end(),
                                  [](const ShortcutEntry& entry) { return entry.id == QLatin1String(shortcutId); });
    finish(ours ? State::Bound : State::Refused);
}

void PortalShortcut::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong /*timestamp*/,
                                 const QVariantMap& /*options*/)
{
    // Presses pass only while Bound, and only from our session and our shortcut id.
    if (current == State::Bound && session.path() == sessionPath && id == QLatin1String(shortcutId)) {
        emit activated();
    }
}

void PortalShortcut::finish(State state)
{
    // Emits even when the state is unchanged; the move to Binding in bind is set directly and
    // never announced.
    current = state;
    emit stateChanged(state);
}

} // namespace qh::platform
