// The real transport against a tiny HTTP responder on loopback.
#include "client/access/qt_http_transport.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace qh::client;

namespace {

// Answers every request with a fixed response and keeps the raw request it saw.
class Responder : public QObject
{
public:
    // Listens on loopback at a port chosen by the system. The reply is written once the blank line
    // ending the request headers has arrived, and then the connection is closed, so received holds
    // at least the full request head.
    explicit Responder(QByteArray response)
        : answer(std::move(response))
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                received += socket->readAll();
                if (received.contains("\r\n\r\n")) {
                    socket->write(answer);
                    socket->disconnectFromHost();
                }
            });
        });
    }

    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    QTcpServer server;
    QByteArray answer;
    QByteArray received;
};

// Answers with a chunked body that never ends, a chunk every few milliseconds, until the
// client goes away or the safety limit is reached.
class EndlessStreamer : public QObject
{
public:
    explicit EndlessStreamer(int chunkBytes, int intervalMs)
        : chunk(chunkBytes, 'x')
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this] {
                // Request bytes are read and dropped. The response head is written once, on the
                // first read that contains the end of the headers, and only then do chunks start.
                if (!socket->readAll().contains("\r\n\r\n") || started) {
                    return;
                }
                started = true;
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
                timer.start();
            });
            connect(socket, &QTcpSocket::disconnected, this, [this] {
                timer.stop();
                clientLeft = true;
            });
        });
        timer.setInterval(intervalMs);
        // Past the safety limit the streamer stops on its own, so a transport that never cuts the
        // answer cannot stream forever. sent counts only chunk payload bytes.
        connect(&timer, &QTimer::timeout, this, [this] {
            if (sent > safetyLimit) {
                timer.stop();
                return;
            }
            // Each chunk follows HTTP chunked encoding: its size in hexadecimal, CRLF, the data,
            // then CRLF. No final zero-size chunk is ever sent.
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            sent += chunk.size();
        });
    }

    // The server's socket would go last, with the timer its disconnect slot stops already gone.
    ~EndlessStreamer() override { delete socket; }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()); }

    static constexpr qint64 safetyLimit = 256LL * 1024 * 1024;
    QTcpServer server;
    // QPointer becomes null if the socket is deleted elsewhere first.
    QPointer<QTcpSocket> socket;
    QTimer timer;
    QByteArray chunk;
    qint64 sent = 0;
    bool started = false;
    bool clientLeft = false;
};

// Fills only method, url, headers and body; maxResponseBytes and deadlineMs keep their defaults
// unless a test sets them.
HttpRequest requestFor(QByteArray method, QString url, std::vector<std::pair<QByteArray, QByteArray>> headers = {},
                       QByteArray body = {})
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

// Set by each test's completion; QTRY_VERIFY_WITH_TIMEOUT polls done while running the event loop.
struct Delivered
{
    bool done = false;
    HttpResponse response;
};

} // namespace

class TestQtHttpTransport : public QObject
{
    Q_OBJECT

private slots:
    void sendsVerbHeadersAndBody()
    {
        Responder responder("HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        QtHttpTransport transport;
        Delivered delivered;
        transport.send(requestFor("PATCH", responder.url("/api/x"), {{"X-One", "1"}, {"X-Two", "2"}}, "{}"),
                       [&delivered](HttpResponse r) {
                           delivered.done = true;
                           delivered.response = std::move(r);
                       });
        QTRY_VERIFY_WITH_TIMEOUT(delivered.done, 10000);
        QCOMPARE(delivered.response.status, 201);
        QCOMPARE(delivered.response.body, QByteArray("ok"));
        // The request line keeps the PATCH verb and path, the added headers go out in the order
        // given, and no Cookie header is added.
        QVERIFY(responder.received.startsWith("PATCH /api/x HTTP/1.1"));
        QVERIFY(responder.received.indexOf("X-One: 1") < responder.received.indexOf("X-Two: 2"));
        QVERIFY(!responder.received.contains("Cookie"));
    }

    void redirectsAreNotFollowed()
    {
        Responder responder("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n"
                            "Connection: close\r\n\r\n");
        QtHttpTransport transport;
        Delivered delivered;
        transport.send(requestFor("GET", responder.url("/"), {{"Authorization", "Bearer t"}}),
                       [&delivered](HttpResponse r) {
                           delivered.done = true;
                           delivered.response = std::move(r);
                       });
        QTRY_VERIFY_WITH_TIMEOUT(delivered.done, 10000);
        // The 302 itself reaches the completion, so the transport did not go on to the Location
        // address.
        QCOMPARE(delivered.response.status, 302);
    }

    void noServerMeansStatusZero()
    {
        // Listening and then closing gives a port that was just released, so the connect is
        // expected to fail.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        QtHttpTransport transport;
        Delivered delivered;
        transport.send(requestFor("GET", QStringLiteral("http://127.0.0.1:%1/").arg(port)),
                       [&delivered](HttpResponse r) {
                           delivered.done = true;
                           delivered.response = std::move(r);
                       });
        QTRY_VERIFY_WITH_TIMEOUT(delivered.done, 10000);
        QCOMPARE(delivered.response.status, 0);
        QVERIFY(delivered.response.body.isEmpty());
    }

    void endlessAnswerIsCutAtTheLimit()
    {
        // 64 KiB chunks every millisecond pass the 1 MiB limit within about 17 chunks.
        EndlessStreamer streamer(64 * 1024, 1);
        QtHttpTransport transport;
        Delivered delivered;
        HttpRequest request = requestFor("GET", streamer.url());
        request.maxResponseBytes = 1024 * 1024;
        transport.send(request, [&delivered](HttpResponse r) {
            delivered.done = true;
            delivered.response = std::move(r);
        });
        QTRY_VERIFY_WITH_TIMEOUT(delivered.done, 60000);
        // A cut answer is reported like a connection failure: status 0, no body and a failure
        // text.
        QCOMPARE(delivered.response.status, 0);
        QVERIFY(delivered.response.body.isEmpty());
        QVERIFY(!delivered.response.failure.isEmpty());
        // Staying under the safety limit shows the transport cut the stream, not the streamer.
        // clientLeft then shows the connection was actually closed.
        QVERIFY(streamer.sent < EndlessStreamer::safetyLimit);
        QTRY_VERIFY_WITH_TIMEOUT(streamer.clientLeft, 10000);
    }

    void announcedOversizeIsRefused()
    {
        // Only two body bytes follow a Content-Length of 2,000,000, so the refusal can come only
        // from the announced length exceeding the 1 MiB limit.
        Responder responder("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\nConnection: close\r\n\r\n{}");
        QtHttpTransport transport;
        Delivered delivered;
        HttpRequest request = requestFor("GET", responder.url("/"));
        request.maxResponseBytes = 1024 * 1024;
        transport.send(request, [&delivered](HttpResponse r) {
            delivered.done = true;
            delivered.response = std::move(r);
        });
        QTRY_VERIFY_WITH_TIMEOUT(delivered.done, 10000);
        QCOMPARE(delivered.response.status, 0);
        QVERIFY(!delivered.response.failure.isEmpty());
    }

    // A server that keeps sending a trickle never trips the inactivity time-out; the deadline ends it.
    void tricklingAnswerEndsAtTheDeadline()
    {
        // 16 bytes every 50 ms against a 500 ms deadline. The answer never completes, so a
        // completion within the wait can only come from the deadline.
        EndlessStreamer streamer(16, 50);
        QtHttpTransport transport;
        Delivered delivered;
        HttpRequest request = requestFor("GET", streamer.url());
        request.deadlineMs = 500;
        transport.send(request, [&delivered](HttpResponse r) {
            delivered.done = true;
            delivered.response = std::move(r);
        });
        QTRY_VERIFY_WITH_TIMEOUT(delivered.done, 20000);
        QCOMPARE(delivered.response.status, 0);
        QVERIFY(delivered.response.body.isEmpty());
    }

    void refusedAddressIsNeverContacted()
    {
        Responder responder("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Every listener looks like another user's.
        const QByteArray table =
            "header\n   0: 00000000:" + QByteArray::number(responder.server.serverPort(), 16).rightJustified(4, '0') +
            " 00000000:0000 0A 00000000:00000000 00:00000000 00000000 4242 0 1 1\n";
        // The guard's lookup function returns this table whatever argument it is given.
        QtHttpTransport transport(ServiceUrlGuard([table](const QString&) { return table; }, 1000));
        Delivered delivered;
        transport.send(requestFor("POST", responder.url("/account/connect/token"), {}, "refresh_token=secret"),
                       [&delivered](HttpResponse r) {
                           delivered.done = true;
                           delivered.response = std::move(r);
                       });
        QTRY_VERIFY_WITH_TIMEOUT(delivered.done, 10000);
        // Besides status 0 and the exact failure text, an empty received shows that no bytes
        // reached the listener, including the refresh token in the body.
        QCOMPARE(delivered.response.status, 0);
        QCOMPARE(delivered.response.failure, QStringLiteral("Another user on this computer is answering at the "
                                                            "server's address, so Passwords didn't connect."));
        QVERIFY(responder.received.isEmpty());
    }

    void noCompletionAfterTheTransportIsGone()
    {
        Responder responder("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        bool called = false;
        {
            // The transport is destroyed at the end of this block with its request still in
            // flight.
            QtHttpTransport transport;
            transport.send(requestFor("GET", responder.url("/")), [&called](HttpResponse) { called = true; });
        }
        // Processes events long enough for the responder's answer to arrive if anything were still
        // waiting for it.
        QTest::qWait(200);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestQtHttpTransport)
#include "tst_qt_http_transport.moc"
