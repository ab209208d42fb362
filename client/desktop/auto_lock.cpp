#include "client/desktop/auto_lock.h"

#include "client/core/app_controller.h"

namespace qh::client {

namespace {

constexpr int checkIntervalMs = 5000;
constexpr qint64 msPerMinute = 60000;

} // namespace

AutoLock::AutoLock(AppController& controller, IdleTime idleTime, QObject* parent)
    : QObject(parent)
    , controller(controller)
    , idleTime(std::move(idleTime))
{
    timer.setParent(this);
    timer.setInterval(checkIntervalMs);
    connect(&timer, &QTimer::timeout, this, &AutoLock::checkIdle);
    connect(&controller, &AppController::phaseChanged, this, [this] {
        if (this->controller.state().phase == Phase::Unlocked) {
            if (!timer.isActive()) {
                timer.start();
            }
        } else {
            timer.stop();
        }
    });
    if (controller.state().phase == Phase::Unlocked) {
        timer.start();
    }
}

void AutoLock::checkIdle()
{
    if (controller.state().phase != Phase::Unlocked || controller.store().importing()) {
        return;
    }
    // Read at every check so that a changed period applies from the next tick.
    const qint64 limit = qint64(controller.settings().security().autoLockMinutes) * msPerMinute;
    if (idleTime() >= limit) {
        controller.lock(QString());
    }
}

void AutoLock::lockForSystem()
{
    // Whatever the phase: outside Unlocked the lock only tidies the session.
    if (controller.settings().security().lockWithWindows) {
        controller.lock(QString());
    }
}

} // namespace qh::client
