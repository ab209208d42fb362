#pragma once

#include <cstdint>
#include <string>

namespace qh::server {

// UTC with milliseconds and a "Z", the form the client parses.
std::string formatTime(std::int64_t unixMs);

} // namespace qh::server
