#pragma once

#include <QString>

namespace qh::client {

// The per-user data directory that the application and the native host share:
// $LOCALAPPDATA/Tarnwick/Passwords, or the home folder in its place when that is empty.
// Not created here; each writer creates it before its first write.
QString dataDirectory();

} // namespace qh::client
