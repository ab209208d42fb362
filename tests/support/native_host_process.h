#pragma once

#include "bridge-common/frame_cutter.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>

#include <functional>
#include <optional>

namespace qh::test {

// The native host as a browser runs it, for tests and benchmarks: a real process whose standard input
// and output carry frames, with LOCALAPPDATA pointing where the test says. Its waits run the event
// loop and wake on the process's output, so an application bridge may live in the same thread.
class NativeHostProcess : public QObject
{
public:
    NativeHostProcess(const QString& program, const QString& localAppData);
    ~NativeHostProcess() override;

    // False when the program didn't start.
    bool start();

    void send(QByteArrayView payload);
    void sendRaw(QByteArrayView bytes);
    // The browser closing its end of standard input.
    void closeInput();

    bool waitForFrames(qsizetype count, int timeoutMs = 30000);
    // The exit code of a normal exit; nothing when the host is still running or crashed.
    std::optional<int> waitForExit(int timeoutMs = 30000);

    QProcess process;
    QList<QByteArray> frames;

private:
    void readAvailable();
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    client::FrameCutter cutter;
};

} // namespace qh::test
