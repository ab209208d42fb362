#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace qh::client {

class AppController;

// Locks the vault after the chosen time without input anywhere in the session, and when the
// session locks or the machine goes to sleep (if the user asked for that).
class AutoLock : public QObject
{
    Q_OBJECT

public:
    using IdleTime = std::function<qint64()>; // milliseconds since the last input

    AutoLock(AppController& controller, IdleTime idleTime, QObject* parent = nullptr);

public slots:
    void checkIdle();
    void lockForSystem();

private:
    AppController& controller;
    IdleTime idleTime;
    QTimer timer;
};

} // namespace qh::client
