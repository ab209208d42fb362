#pragma once

#include <QObject>

namespace qh::platform {

// Turns the desktop's session-lock, sleep and resume notifications and a later start's show
// and quick-search requests into Qt signals. Without a session or system bus the lock and sleep signals never
// fire and nothing fails.
class SystemEvents : public QObject
{
    Q_OBJECT

public:
    // showChannel: the listening descriptor from InstanceGuard::takeShowChannel, or -1.
    explicit SystemEvents(qintptr showChannel = -1, QObject* parent = nullptr);
    ~SystemEvents() override;

signals:
    void sessionLocked();
    void suspending();
    void resumed();
    void showRequested();
    void quickSearchRequested();

private slots:
    // QtDBus delivers bus signals only to slots named by signature.
    void onPrepareForSleep(bool starting);
    void onSessionLock();
    void onScreenSaverActiveChanged(bool active);

private:
    void findOwnSession();
    void watchSession(const QString& sessionPath);

    QString systemBusName; // the connection's name in QDBusConnection's registry
};

} // namespace qh::platform
