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

// A short English name of the phase, for logs and placeholder views.
inline QString phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Loading:
        return QStringLiteral("Loading");
    case Phase::SignedOut:
        return QStringLiteral("Signed out");
    case Phase::NeedsSetup:
        return QStringLiteral("Needs setup");
    case Phase::Locked:
        return QStringLiteral("Locked");
    case Phase::Unlocked:
        return QStringLiteral("Unlocked");
    case Phase::AccountClosed:
        return QStringLiteral("Account closed");
    case Phase::Maintenance:
        return QStringLiteral("Maintenance");
    case Phase::StartFailed:
        return QStringLiteral("Start failed");
    }
    return {};
}

struct PhaseState
{
    Phase phase = Phase::Loading;
    QString message;
    std::optional<QString> until;         // end of a maintenance
    std::optional<QString> deletionDueAt; // for a closed account
    bool erased = false;
};

} // namespace qh::client
