#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace qh::client {

// Server timestamps are ISO 8601; one without a zone is UTC. Fractions beyond milliseconds
// (the server writes seven digits) are dropped rather than making the text unreadable.
std::optional<QDateTime> parseServerTime(const QString& text);

// The local time of day in the system's short format; the text unchanged when it does not parse.
QString formatServerTime(const QString& text);

} // namespace qh::client
