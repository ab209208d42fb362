/*
 * Takes over a socket's reading and closing once a connection must end after its last answer.
 * Creation cuts the socket off from every other reader and starts discarding input.
 * closeAfterWrite marks the closing state, and afterWrite shuts the write side once the output
 * buffer is empty. end aborts the socket when the quiet timer fires, when the linger timer fires,
 * or when too much input has been discarded. The object is a child of the socket, so it lives and
 * dies with it.
 */
#include "server/graceful_close.h"

#include <QTcpSocket>

#include <sys/socket.h>

namespace qh::server {

GracefulClose* GracefulClose::of(QTcpSocket* socket)
{
    // Looks only for a direct child, so at most one closer exists per socket and repeated calls
    // reuse it.
    if (auto* existing = socket->findChild<GracefulClose*>(QString(), Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    return new GracefulClose(socket);
}

GracefulClose::GracefulClose(QTcpSocket* socket)
    : QObject(socket)
    , socket(socket)
{
    // Nothing the client sends from now on is a request: the HTTP parser must not see it.
    disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    // Commits any read transaction the HTTP parser left open, so bytes it had peeked at count as
    // read and are skipped below.
    if (socket->isTransactionStarted()) {
        socket->commitTransaction();
    }
    connect(socket, &QIODevice::readyRead, this, &GracefulClose::discard);
    connect(socket, &QIODevice::bytesWritten, this, &GracefulClose::afterWrite);
    quiet.setSingleShot(true);
    quiet.setInterval(quietMs);
    connect(&quiet, &QTimer::timeout, this, &GracefulClose::end);
    linger.setSingleShot(true);
    linger.setInterval(maxLingerMs);
    connect(&linger, &QTimer::timeout, this, &GracefulClose::end);
    // Drops input that was already buffered before the readyRead connection existed.
    discard();
}

void GracefulClose::closeAfterWrite()
{
    if (closing) {
        return;
    }
    closing = true;
    quiet.start();
    afterWrite();
}

void GracefulClose::discard()
{
    // Nothing skipped means there is nothing to count or reset.
    const qint64 skipped = socket->skip(socket->bytesAvailable());
    if (skipped <= 0) {
        return;
    }
    discarded += skipped;
    // For example, 17 MiB of input aborts the connection even while the client keeps sending,
    // because the limit is 16 MiB.
    if (discarded > maxDiscardedBytes) {
        end();
        return;
    }
    if (closing) {
        // Incoming data counts as activity, so it restarts the quiet wait.
        quiet.start();
    }
}

void GracefulClose::afterWrite()
{
    if (!closing || writeShut) {
        return;
    }
    quiet.start();
    // Waits for the next bytesWritten until all output has left the buffer. A socket that is no
    // longer connected has nothing to shut.
    if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    // The client reads the answer, then the end of the stream; the read side stays open.
    writeShut = true;
    ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    linger.start();
}

void GracefulClose::end()
{
    quiet.stop();
    linger.stop();
    socket->abort();
}

} // namespace qh::server
