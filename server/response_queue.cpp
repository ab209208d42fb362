/*
 * Keeps a socket's answers in the order they were pushed. Each answer is queued with a ready flag,
 * and a delayed one turns ready when its timer fires. flush writes from the front only while the
 * front entry is ready, so a quick answer waits behind a slower earlier one.
 */
#include "server/response_queue.h"

#include "server/graceful_close.h"

#include <QTcpSocket>
#include <QTimer>

namespace qh::server {

ResponseQueue::ResponseQueue(QTcpSocket* socket)
    : QObject(socket)
    , socket(socket)
{}

ResponseQueue* ResponseQueue::of(QTcpSocket* socket)
{
    // One queue per socket: later calls find the existing child instead of starting a second,
    // separate order.
    if (auto* existing = socket->findChild<ResponseQueue*>(QString(), Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    return new ResponseQueue(socket);
}

void ResponseQueue::push(const QByteArray& wire, int delayMs, bool close)
{
    auto entry = std::make_shared<Pending>(Pending{wire, delayMs <= 0, close});
    pending.push_back(entry);
    if (delayMs > 0) {
        QTimer::singleShot(delayMs, this, [this, entry] {
            entry->ready = true;
            flush();
        });
    }
    flush();
}

void ResponseQueue::flush()
{
    while (!pending.empty() && pending.front()->ready) {
        const auto entry = pending.front();
        pending.pop_front();
        // An entry whose socket is no longer connected is dropped unwritten.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            continue;
        }
        socket->write(entry->wire);
        if (entry->close) {
            GracefulClose::of(socket)->closeAfterWrite();
        }
    }
}

} // namespace qh::server
