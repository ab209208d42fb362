#pragma once

#include <QObject>
#include <QTimer>

class QTcpSocket;

namespace qh::server {

// Ends a connection without losing its last answer. Closing a socket that still has unread
// input makes the kernel reset the connection, and a client still sending its request would
// see that reset instead of the answer. So from the start everything the client sends is read
// and dropped; once the last answer is written the write side is shut, and the socket closes
// when the client closes its side, or after a bounded time or amount of input.
class GracefulClose : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxDiscardedBytes = 16 * 1024 * 1024;
    // Quiet in both directions this long ends the wait; so does maxLingerMs after the answer.
    static constexpr int quietMs = 5000;
    static constexpr int maxLingerMs = 10000;

    // The socket's closer, created on first use: from then on it is the socket's only reader.
    static GracefulClose* of(QTcpSocket* socket);

    // Shuts the write side once everything written so far is sent.
    void closeAfterWrite();

private:
    explicit GracefulClose(QTcpSocket* socket);
    void discard();
    void afterWrite();
    void end();

    QTcpSocket* socket;
    QTimer quiet;
    QTimer linger;
    qint64 discarded = 0;
    bool closing = false;
    bool writeShut = false;
};

} // namespace qh::server
