#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace qh::server {

// Turns SIGINT and SIGTERM into a Qt signal: the handler only writes a byte to a pipe, and the
// event loop picks it up, so shutdown runs as ordinary code instead of inside a signal handler.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace qh::server
