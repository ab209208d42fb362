#pragma once

#include <cstdint>

namespace qh::server {

// The process's open-file limit, which bounds how many connections the server can hold.
class DescriptorLimit
{
public:
    // Raises the soft limit to the hard one, so that the many connections of a busy moment do
    // not run the server out of descriptors at the distribution's low default; returns the soft
    // limit in effect afterwards.
    static std::uint64_t raiseToHard();
    static std::uint64_t current();

    // Connections the server may hold with `limit` descriptors. The rest stay for its database,
    // logs and listening socket, and for accepting a newcomer while full, who then takes the
    // place of an idle connection.
    static int connectionsFor(std::uint64_t limit);
};

} // namespace qh::server
