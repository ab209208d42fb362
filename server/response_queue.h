#pragma once

#include <QByteArray>
#include <QObject>

#include <deque>
#include <memory>

class QTcpSocket;

namespace qh::server {

// Writes a connection's answers in request order, even when some are held back by injected
// latency. It lives as a child of its socket and dies with it, taking pending timers along.
class ResponseQueue : public QObject
{
    Q_OBJECT

public:
    static ResponseQueue* of(QTcpSocket* socket);

    // close: end the connection once this answer is written.
    void push(const QByteArray& wire, int delayMs, bool close);
    // Whether answers are still held back.
    bool hasPending() const { return !pending.empty(); }

private:
    struct Pending
    {
        QByteArray wire;
        bool ready = false;
        bool close = false;
    };

    explicit ResponseQueue(QTcpSocket* socket);
    void flush();

    QTcpSocket* socket;
    std::deque<std::shared_ptr<Pending>> pending;
};

} // namespace qh::server
