#pragma once

#include <stdexcept>
#include <string>

namespace qh::crypto {

// Every primitive fails with one fixed internal message; callers turn it into their own text.
class CryptoError : public std::runtime_error
{
public:
    explicit CryptoError(const std::string& message)
        : std::runtime_error(message)
    {}
};

} // namespace qh::crypto
