#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace qh::test {

// The real tarnwick-server on a free loopback port with a throw-away database, started with
// the control interface unless asked otherwise. Stopping and starting again keeps the database
// and the port.
class ServerProcess
{
public:
    static constexpr int startTimeoutMs = 30000;

    explicit ServerProcess(QStringList extraArguments = {}, bool control = true);
    ~ServerProcess();

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Waits for the "listening on" line; false with errorString() when it does not come.
    bool start();
    // SIGTERM and wait; true when the server ended normally with exit code 0.
    bool stop();

    QString errorString() const { return error; }
    quint16 port() const { return listeningPort; }
    qint64 processId() const { return process.processId(); }
    QUrl baseUrl() const;
    // "https://127.0.0.1:PORT/updates/" when started with --updates; empty otherwise.
    QUrl updatesUrl() const;
    QString databasePath() const;
    // Everything the server wrote to standard error so far.
    QByteArray log();

    static QString programPath();

private:
    std::unique_ptr<QTemporaryDir> directory;
    QStringList arguments;
    QProcess process;
    QByteArray standardError;
    QString error;
    quint16 listeningPort = 0;
    quint16 updatesPort = 0;
};

} // namespace qh::test
