#include "server/failure_window.h"

#include <QSqlQuery>
#include <QVariant>

namespace qh::server {

// Counts the rows of a query ordered newest first; the last row read holds the oldest of them.
// Example: maxFailures 5, windowMs 60000, oldest 1000 and now 30000 give a pause ending at 61000.
std::optional<std::int64_t> pauseEnd(QSqlQuery& newestFailures, int maxFailures, std::int64_t windowMs,
                                     std::int64_t now)
{
    int count = 0;
    std::int64_t oldest = 0;
    while (newestFailures.next()) {
        ++count;
        oldest = newestFailures.value(0).toLongLong();
    }
    newestFailures.finish();
    if (count < maxFailures || oldest + windowMs <= now) {
        return std::nullopt;
    }
    return oldest + windowMs;
}

} // namespace qh::server
