#pragma once

#include <stdexcept>
#include <string>

namespace qh::server {

// A failed database statement; requests answer it with 500, start-up with exit code 2.
class StorageError : public std::runtime_error
{
public:
    explicit StorageError(const std::string& message)
        : std::runtime_error(message)
    {}
};

} // namespace qh::server
