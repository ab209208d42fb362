#pragma once

#include <QDateTime>

#include <cstdint>

namespace qh::server {

// Every expiry the server checks reads this clock, so the control interface can move time
// forward for tests instead of making them wait.
class Clock
{
public:
    std::int64_t nowMs() const { return QDateTime::currentMSecsSinceEpoch() + offsetMs; }
    void advance(std::int64_t milliseconds) { offsetMs += milliseconds; }

private:
    std::int64_t offsetMs = 0;
};

} // namespace qh::server
