/*
 * Runs a dbus-daemon of its own as a child process and exposes the address it prints. start() must
 * succeed before address is used, and the destructor kills the process and waits for it to end.
 */
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace qh::test {

// A dbus-daemon of the test's own; it plays the session bus or the system bus.
class PrivateBus
{
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    ~PrivateBus()
    {
        daemon.kill();
        daemon.waitForFinished();
    }

    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(); }

    bool start()
    {
        daemon.setProgram(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")));
        daemon.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        daemon.start();
        // Waits up to ten seconds for output, since --print-address writes the bus address as the
        // first line.
        if (!daemon.waitForStarted() || !daemon.waitForReadyRead(10000)) {
            return false;
        }
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }

    QString address;

private:
    QProcess daemon;
};

} // namespace qh::test
