#pragma once

#include <QString>

namespace qh::client {

inline const QString applicationName = QStringLiteral("Tarnwick Passwords");
inline const QString applicationVersion = QStringLiteral("1.0.0");

// Sets organisation, domain, name and version; must run before the application object exists.
void setApplicationIdentity();

} // namespace qh::client
