#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace qh::client {

// One change announced by the hub, applied by the store; waiting changes of one item merge.
struct VaultEvent
{
    enum class Kind {
        Item = 0,
        Folder = 1,
    };

    Kind kind = Kind::Item;
    std::string action = "updated"; // or "deleted"
    std::string id;
    std::int32_t version = std::numeric_limits<std::int32_t>::max(); // unknown: always fetch
};

} // namespace qh::client
