#pragma once

#include <QByteArray>

class QTcpSocket;

namespace qh::test {

// HTTP straight on the socket, for requests no well-behaved client library would send and for
// watching what happens to the connection itself.
struct RawResponse
{
    int status = 0; // 0: no whole answer arrived
    QByteArray head;
    QByteArray body;
};

// Reads one whole response (head and Content-Length body) from the socket; buffer keeps what
// arrived beyond it for the next call.
RawResponse readResponse(QTcpSocket& socket, QByteArray& buffer, int waitMs = 10000);

// Sends the bytes on a new loopback connection and reads the first answer.
RawResponse exchange(quint16 port, const QByteArray& bytes, int waitMs = 10000);

} // namespace qh::test
