#pragma once

#include <cstdint>
#include <optional>

class QSqlQuery;

namespace qh::server {

// When a rolling-window pause ends. newestFailures yields the failure times (ms) of one
// subject inside the window, newest first, at most maxFailures of them; the pause lasts until
// the oldest of those leaves the window, and only once maxFailures are inside it.
std::optional<std::int64_t> pauseEnd(QSqlQuery& newestFailures, int maxFailures, std::int64_t windowMs,
                                     std::int64_t now);

} // namespace qh::server
