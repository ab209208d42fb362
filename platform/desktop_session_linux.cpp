/*
 * Tells whether the session runs on Wayland, checking the environment before Qt's platform plugin,
 * and opens D-Bus connections to whatever bus addresses the environment names at call time,
 * falling back to Qt's default buses when none is set.
 */
#include "platform/desktop_session.h"

#include <QGuiApplication>

namespace qh::platform {

bool isWaylandSession()
{
    // The environment wins over the plugin, so an X11 client under XWayland still reports Wayland.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return true;
    }
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

namespace {

QDBusConnection busFromEnvironment(QDBusConnection::BusType type, const char* addressVariable)
{
    const QString address = qEnvironmentVariable(addressVariable);
    if (address.isEmpty()) {
        return type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
    }
    // Opening a connection under a name that exists already hands back that one.
    return QDBusConnection::connectToBus(address, QStringLiteral("tarnwick-bus:") + address);
}

} // namespace

QDBusConnection sessionBus()
{
    return busFromEnvironment(QDBusConnection::SessionBus, "DBUS_SESSION_BUS_ADDRESS");
}

QDBusConnection systemBus()
{
    return busFromEnvironment(QDBusConnection::SystemBus, "DBUS_SYSTEM_BUS_ADDRESS");
}

} // namespace qh::platform
