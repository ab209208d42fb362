#include "platform/desktop_session.h"

#include <QGuiApplication>

namespace qh::platform {

bool isWaylandSession()
{
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return true;
    }
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QDBusConnection sessionBus()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        return QDBusConnection::sessionBus();
    }
    // Opening a connection under a name that exists already hands back that one.
    return QDBusConnection::connectToBus(address, QStringLiteral("tarnwick-session:") + address);
}

} // namespace qh::platform
