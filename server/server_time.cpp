#include "server/server_time.h"

#include <chrono>
#include <cstdio>

namespace qh::server {

// Hand-formatted because listings format two times per item and QDateTime is the slow part.
std::string formatTime(std::int64_t unixMs)
{
    using namespace std::chrono;
    const sys_time<milliseconds> moment{milliseconds(unixMs)};
    const sys_days day = floor<days>(moment);
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> time(moment - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

} // namespace qh::server
