#include "support/server_process.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <csignal>
#include <sys/prctl.h>

namespace qh::test {

ServerProcess::ServerProcess(QStringList extraArguments, bool control)
    : directory(std::make_unique<QTemporaryDir>())
    , arguments(std::move(extraArguments))
{
    if (control) {
        arguments.prepend(QStringLiteral("--control"));
    }
    process.setProgram(programPath());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A test that crashes or is killed by its time-out takes its server along.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

ServerProcess::~ServerProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString ServerProcess::programPath()
{
    return QStringLiteral(TARNWICK_SERVER_PATH);
}

QString ServerProcess::databasePath() const
{
    return directory->filePath(QStringLiteral("server.sqlite"));
}

QUrl ServerProcess::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(listeningPort));
}

QUrl ServerProcess::updatesUrl() const
{
    return updatesPort == 0 ? QUrl() : QUrl(QStringLiteral("https://127.0.0.1:%1/updates/").arg(updatesPort));
}

QByteArray ServerProcess::log()
{
    standardError += process.readAllStandardError();
    return standardError;
}

bool ServerProcess::start()
{
    // A restart comes back on the same port, as a real server does, so that clients can reconnect.
    const quint16 wanted = listeningPort;
    listeningPort = 0;
    process.setArguments(QStringList{"--port", QString::number(wanted), "--database", databasePath()} + arguments);
    process.start();
    if (!process.waitForStarted(startTimeoutMs)) {
        error = QStringLiteral("tarnwick-server did not start: %1").arg(process.errorString());
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)$"));
    static const QRegularExpression updates(QStringLiteral("^updates on https://127\\.0\\.0\\.1:(\\d+)/updates/$"));
    const QDeadlineTimer deadline(startTimeoutMs);
    QByteArray output;
    while (!deadline.hasExpired()) {
        if (!process.canReadLine() && !process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (const auto updatesMatch = updates.match(line); updatesMatch.hasMatch()) {
                updatesPort = static_cast<quint16>(updatesMatch.captured(1).toUInt());
                continue;
            }
            const auto match = listening.match(line);
            if (match.hasMatch()) {
                listeningPort = static_cast<quint16>(match.captured(1).toUInt());
                return true;
            }
            output += line.toUtf8() + '\n';
        }
    }
    error = QStringLiteral("tarnwick-server did not report its port. Output: %1 Log: %2")
                .arg(QString::fromUtf8(output), QString::fromUtf8(log()));
    return false;
}

bool ServerProcess::stop()
{
    if (process.state() == QProcess::NotRunning) {
        return false;
    }
    process.terminate();
    if (!process.waitForFinished(startTimeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    log();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace qh::test
