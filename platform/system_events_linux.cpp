#include "platform/desktop_session.h"
#include "platform/show_request_listener.h"
#include "platform/system_events.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

namespace qh::platform {

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

} // namespace

SystemEvents::SystemEvents(qintptr showChannel, QObject* parent)
    : QObject(parent)
{
    auto* listener = new ShowRequestListener(showChannel, this);
    connect(listener, &ShowRequestListener::showRequested, this, &SystemEvents::showRequested);
    connect(listener, &ShowRequestListener::quickSearchRequested, this, &SystemEvents::quickSearchRequested);

    // The buses the environment names now, rather than the ones the process first saw, so that
    // every instance (and every test) reaches its own.
    QDBusConnection session = sessionBus();
    QDBusConnection system = systemBus();
    systemBusName = system.name();

    // QDBusConnection::connect takes its slot only as a string (the portal shortcut has the others).
    if (session.isConnected()) {
        session.connect(screenSaverService, screenSaverPath, screenSaverService, QStringLiteral("ActiveChanged"), this,
                        SLOT(onScreenSaverActiveChanged(bool)));
    }
    if (system.isConnected()) {
        // Naming the service means only logind itself, not any client of the bus, can send these.
        system.connect(login1Service, login1Path, managerInterface, QStringLiteral("PrepareForSleep"), this,
                       SLOT(onPrepareForSleep(bool)));
        findOwnSession();
    }
}

SystemEvents::~SystemEvents() = default;

void SystemEvents::findOwnSession()
{
    // Lock is sent on the session's own object; "auto" names it only for method calls.
    QDBusMessage byPid =
        QDBusMessage::createMethodCall(login1Service, login1Path, managerInterface, QStringLiteral("GetSessionByPID"));
    byPid << quint32(::getpid());
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(systemBusName).asyncCall(byPid), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (!reply.isError()) {
            watchSession(reply.value().path());
            return;
        }
        // Not started inside a session (a user service, say): the user's display session.
        QDBusMessage byName =
            QDBusMessage::createMethodCall(login1Service, login1Path, managerInterface, QStringLiteral("GetSession"));
        byName << QStringLiteral("auto");
        auto* fallback = new QDBusPendingCallWatcher(QDBusConnection(systemBusName).asyncCall(byName), this);
        connect(fallback, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* second) {
            second->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> session = *second;
            if (!session.isError()) {
                watchSession(session.value().path());
            }
        });
    });
}

void SystemEvents::watchSession(const QString& sessionPath)
{
    QDBusConnection(systemBusName)
        .connect(login1Service, sessionPath, sessionInterface, QStringLiteral("Lock"), this, SLOT(onSessionLock()));
}

void SystemEvents::onPrepareForSleep(bool starting)
{
    if (starting) {
        emit suspending();
    } else {
        emit resumed();
    }
}

void SystemEvents::onSessionLock()
{
    emit sessionLocked();
}

void SystemEvents::onScreenSaverActiveChanged(bool active)
{
    // Only the start of the screen lock matters; unlocking the session never opens the vault.
    if (active) {
        emit sessionLocked();
    }
}

} // namespace qh::platform
