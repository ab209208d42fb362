#include "platform/idle_time.h"

#include "platform/desktop_session.h"

#include <QDBusMessage>
#include <QGuiApplication>

#include <array>
#include <cstdlib>
#include <limits>
#include <optional>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

// On X11 the server itself knows about input to every program. A Wayland compositor keeps that
// to itself, and XWayland sees only its own clients, so there the desktop's idle services on the
// session bus answer instead: GNOME's and the one KDE provides.

namespace qh::platform {

namespace {

// The services' own limit is 25 s; auto-lock asks from the window's thread every 5 s.
constexpr int busTimeoutMs = 500;

std::optional<qint64> x11IdleMilliseconds()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return std::nullopt;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
    if (!extension || !extension->present) {
        return std::nullopt;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) {
        return std::nullopt;
    }
    xcb_generic_error_t* error = nullptr;
    xcb_screensaver_query_info_reply_t* info =
        xcb_screensaver_query_info_reply(connection, xcb_screensaver_query_info(connection, screen->root), &error);
    std::free(error);
    if (!info) {
        return std::nullopt;
    }
    const qint64 idle = info->ms_since_user_input;
    std::free(info);
    return idle;
}

struct IdleService
{
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
};

// Both answer in milliseconds: Mutter's as a 64-bit count, KDE's as a 32-bit one.
constexpr std::array<IdleService, 2> idleServices{{
    {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
     "GetIdletime"},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
     "GetSessionIdleTime"},
}};

std::optional<qint64> busIdleMilliseconds(const QDBusConnection& bus, const IdleService& source)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(source.service), QLatin1String(source.path),
                                       QLatin1String(source.interface), QLatin1String(source.method));
    // Asking must not start a desktop service that isn't running.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, busTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return std::nullopt;
    }
    const QVariant value = reply.arguments().constFirst();
    const auto type = value.metaType().id();
    if (type != QMetaType::ULongLong && type != QMetaType::UInt) {
        return std::nullopt;
    }
    return qint64(qMin<qulonglong>(value.toULongLong(), qulonglong(std::numeric_limits<qint64>::max())));
}

std::optional<qint64> readIdleMilliseconds()
{
    if (!isWaylandSession()) {
        if (const std::optional<qint64> idle = x11IdleMilliseconds()) {
            return idle;
        }
    }
    const QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    for (const IdleService& source : idleServices) {
        if (const std::optional<qint64> idle = busIdleMilliseconds(bus, source)) {
            return idle;
        }
    }
    return std::nullopt;
}

} // namespace

qint64 idleMilliseconds()
{
    return readIdleMilliseconds().value_or(0);
}

bool idleTimeAvailable()
{
    return readIdleMilliseconds().has_value();
}

} // namespace qh::platform
