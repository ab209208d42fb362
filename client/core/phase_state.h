#pragma once

#include <QString>

#include <optional>

namespace qh::client {

// Where the user stands; the window shows one page per phase.
enum class Phase : int {
    Loading = 0,
    SignedOut = 1,
    NeedsSetup = 2,
    Locked = 3,
    Unlocked = 4,
    AccountClosed = 5,
    Maintenance = 6,
    StartFailed = 7,
};

struct PhaseState
{
    Phase phase = Phase::Loading;
    QString message;
    std::optional<QString> until;         // end of a maintenance
    std::optional<QString> deletionDueAt; // for a closed account
    bool erased = false;
};

} // namespace qh::client
