#include "raw_http.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace qh::test {

RawResponse readResponse(QTcpSocket& socket, QByteArray& buffer, int waitMs)
{
    // One deadline covers connecting-side reads for the whole response.
    const QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired()) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            RawResponse response;
            response.head = buffer.left(headEnd);
            qsizetype length = 0;
            for (const QByteArray& line : response.head.split('\n')) {
                // Header names match without case; the last Content-Length wins, and a missing one
                // means an empty body.
                if (line.toLower().startsWith("content-length:")) {
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
            if (buffer.size() >= headEnd + 4 + length) {
                // Characters 9 to 11 of "HTTP/1.1 200 OK" give 200.
                response.status = response.head.mid(9, 3).toInt();
                response.body = buffer.mid(headEnd + 4, length);
                buffer.remove(0, headEnd + 4 + length);
                return response;
            }
        }
        // Ends the loop once the deadline or the peer leaves no more bytes to read.
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())) && socket.bytesAvailable() == 0) {
            break;
        }
        buffer += socket.readAll();
    }
    // A timeout or a closed socket gives an empty response.
    return {};
}

RawResponse exchange(quint16 port, const QByteArray& bytes, int waitMs)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(waitMs)) {
        return {};
    }
    socket.write(bytes);
    QByteArray buffer;
    return readResponse(socket, buffer, waitMs);
}

} // namespace qh::test
