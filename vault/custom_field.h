#pragma once

#include <string>

namespace qh::vault {

struct CustomField
{
    std::string name;
    std::string value;
    bool hidden = false;

    bool operator==(const CustomField&) const = default;
};

} // namespace qh::vault
