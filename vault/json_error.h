#pragma once

#include <stdexcept>
#include <string>

namespace qh::vault {

// Thrown by the JSON text helpers and payload parsing, with a fixed English message.
class JsonError : public std::runtime_error
{
public:
    explicit JsonError(const std::string& message)
        : std::runtime_error(message)
    {}
};

} // namespace qh::vault
