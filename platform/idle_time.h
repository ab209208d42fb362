#pragma once

#include <QtGlobal>

namespace qh::platform {

// Milliseconds since the last keyboard or pointer input anywhere in the session; 0 (never
// idle) when the desktop can't tell.
qint64 idleMilliseconds();

// Whether the desktop tells the idle time at all; without it idleMilliseconds is always 0.
bool idleTimeAvailable();

} // namespace qh::platform
