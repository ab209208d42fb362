#pragma once

#include <stdexcept>
#include <string>

namespace qh::client {

// Why a file can't be imported; what() is the sentence shown to the user.
class ImportError : public std::runtime_error
{
public:
    explicit ImportError(const std::string& message)
        : std::runtime_error(message)
    {}
};

} // namespace qh::client
