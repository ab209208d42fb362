#pragma once

#include <QtGlobal>

#include <memory>

namespace qh::platform {

// Keeps the application to one instance per user session and lets a later start hand
// over to the running one. Taken before the Qt application object exists.
class InstanceGuard
{
public:
    InstanceGuard();
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // True only for the instance that holds the guard. Neither primary nor running elsewhere:
    // no safe place for the guard, so this start runs unguarded (the log says why).
    bool primary() const;
    // True when another instance is running and answered; this start should hand over to it.
    bool runningElsewhere() const;

    // For a later start: asks the running instance to bring its window forward, or to open
    // quick search as its hotkey does.
    bool requestShow();
    bool requestQuickSearch();

    // For the primary instance: the listening endpoint, handed once to ShowRequestListener
    // after the event loop exists; -1 when there is none to hand over.
    qintptr takeShowChannel();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace qh::platform
