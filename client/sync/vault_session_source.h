#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace qh::client {

// Lets requests carry the open vault's session token and renew it once when it lapses.
class VaultSessionSource
{
public:
    virtual ~VaultSessionSource() = default;
    virtual std::optional<QString> token() const = 0;
    // Concurrent callers share one renewal.
    virtual void renew(std::function<void(bool renewed)> completion) = 0;
};

} // namespace qh::client
