#pragma once

#include <QString>

#include <optional>

namespace qh::client {

struct ClosedInfo
{
    QString code; // "account.suspended" or "account.erased"
    std::optional<QString> message;
    std::optional<QString> until;
};

struct MaintenanceInfo
{
    QString message;
    std::optional<QString> until;
};

// An account-wide condition the API client reports to its owner.
struct ClientSignal
{
    enum class Kind {
        SignedOut = 0,
        Closed = 1,
        Maintenance = 2,
    };

    Kind kind = Kind::SignedOut;
    std::optional<ClosedInfo> closed;
    std::optional<MaintenanceInfo> maintenance;
};

} // namespace qh::client
