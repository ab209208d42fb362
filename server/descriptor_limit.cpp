/*
 * Reads RLIMIT_NOFILE, tries once to lift the soft limit to the hard one, and turns a descriptor
 * limit into a connection budget. A failed raise is only logged, and the soft limit then in effect
 * is returned.
 */
#include "server/descriptor_limit.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/resource.h>

namespace qh::server {

namespace {

Q_LOGGING_CATEGORY(lcLimit, "tarnwick.server.process", QtInfoMsg)

constexpr std::uint64_t minimumReserve = 64;

} // namespace

std::uint64_t DescriptorLimit::raiseToHard()
{
    rlimit limit{};
    // 0 is returned when the limit cannot be read.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            qCWarning(lcLimit, "cannot raise the open-file limit from %llu to %llu: %s",
                      static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(limit.rlim_max),
                      std::strerror(errno));
        }
    }
    return current();
}

std::uint64_t DescriptorLimit::current()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // An unlimited soft limit is reported as the largest uint64_t.
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : limit.rlim_cur;
}

int DescriptorLimit::connectionsFor(std::uint64_t limit)
{
    // The reserve is an eighth of the limit, but at least 64. For example, 1024 gives 896
    // connections and 256 gives 192; 64 or fewer still gives 1. Large results are clamped to
    // INT_MAX.
    const std::uint64_t reserve = std::max(minimumReserve, limit / 8);
    if (limit <= reserve) {
        return 1;
    }
    return static_cast<int>(std::min<std::uint64_t>(limit - reserve, std::numeric_limits<int>::max()));
}

} // namespace qh::server
