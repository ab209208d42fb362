#include "support/native_host_process.h"

#include <QEventLoop>
#include <QProcessEnvironment>
#include <QTimer>

namespace qh::test {

NativeHostProcess::NativeHostProcess(const QString& program, const QString& localAppData)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOCALAPPDATA"), localAppData);
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&process, &QProcess::readyReadStandardOutput, this, &NativeHostProcess::readAvailable);
}

NativeHostProcess::~NativeHostProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
}

bool NativeHostProcess::start()
{
    process.start();
    return process.waitForStarted(30000);
}

void NativeHostProcess::send(QByteArrayView payload)
{
    sendRaw(client::encodeFrame(payload));
}

void NativeHostProcess::sendRaw(QByteArrayView bytes)
{
    process.write(bytes.data(), bytes.size());
}

void NativeHostProcess::closeInput()
{
    process.closeWriteChannel();
}

bool NativeHostProcess::waitForFrames(qsizetype count, int timeoutMs)
{
    waitUntil([&] { return frames.size() >= count || process.state() == QProcess::NotRunning; }, timeoutMs);
    readAvailable();
    return frames.size() >= count;
}

std::optional<int> NativeHostProcess::waitForExit(int timeoutMs)
{
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs) ||
        process.exitStatus() != QProcess::NormalExit) {
        return std::nullopt;
    }
    readAvailable();
    return process.exitCode();
}

bool NativeHostProcess::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done()) {
        return true;
    }
    QEventLoop loop;
    const auto check = [&] {
        if (done()) {
            loop.quit();
        }
    };
    connect(&process, &QProcess::readyReadStandardOutput, &loop, check);
    connect(&process, &QProcess::finished, &loop, check);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

void NativeHostProcess::readAvailable()
{
    cutter.append(process.readAllStandardOutput());
    QByteArray payload;
    while (cutter.next(payload) == client::FrameCutter::Cut::Frame) {
        frames.append(payload);
    }
}

} // namespace qh::test
