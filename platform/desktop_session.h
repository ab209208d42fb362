#pragma once

#include <QDBusConnection>

namespace qh::platform {

// Whether the user's desktop session runs on Wayland, whatever Qt's own platform plugin is:
// under XWayland an X11 client sees neither the keys nor the input meant for other programs.
bool isWaylandSession();

// The session and system buses the environment names at the time of the call, so that a
// test's private buses are reached too. A connection per address, opened once and kept for
// the process.
QDBusConnection sessionBus();
QDBusConnection systemBus();

} // namespace qh::platform
