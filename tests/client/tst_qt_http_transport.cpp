// The real transport against a tiny HTTP responder on loopback.
#include "client/qt_http_transport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace qh::client;

namespace {

// Answers every request with a fixed response and keeps the raw request it saw.
class Responder : public QObject
{
public:
    // Listens on a loopback port chosen by the system. On each connection it appends the incoming
    // bytes to received until the blank line that ends the headers, then writes the fixed answer
    // and disconnects. received is shared by all connections.
    explicit Responder(QByteArray response)
        : answer(std::move(response))
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                received += socket->readAll();
                // Only the end of the headers is awaited, so any body bytes that arrive later are
                // not waited for.
                if (received.contains("\r\n\r\n")) {
                    socket->write(answer);
                    socket->disconnectFromHost();
                }
            });
        });
    }

    QString url(const QString& path) const
    {
        // Uses the port that listen picked.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    QTcpServer server;
    QByteArray answer;
    QByteArray received;
};

// Records that the completion ran and what it delivered.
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
        // A PATCH with two headers in a given order and a "{}" body.
        transport.send(HttpRequest{"PATCH", responder.url("/api/x"), {{"X-One", "1"}, {"X-Two", "2"}}, "{}"},
                       [&delivered](HttpResponse r) {
                           delivered.done = true;
                           delivered.response = std::move(r);
                       });
        QTRY_VERIFY_WITH_TIMEOUT(delivered.done, 10000);
        QCOMPARE(delivered.response.status, 201);
        QCOMPARE(delivered.response.body, QByteArray("ok"));
        QVERIFY(responder.received.startsWith("PATCH /api/x HTTP/1.1"));
        // The headers must reach the wire in the order they were given.
        QVERIFY(responder.received.indexOf("X-One: 1") < responder.received.indexOf("X-Two: 2"));
        // The request must not add a Cookie header of its own.
        QVERIFY(!responder.received.contains("Cookie"));
    }

    void redirectsAreNotFollowed()
    {
        // The Location points at port 1 on loopback; the transport hands back the 302 itself and
        // does not go there.
        Responder responder("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n"
                            "Connection: close\r\n\r\n");
        QtHttpTransport transport;
        Delivered delivered;
        transport.send(HttpRequest{"GET", responder.url("/"), {{"Authorization", "Bearer t"}}, {}},
                       [&delivered](HttpResponse r) {
                           delivered.done = true;
                           delivered.response = std::move(r);
                       });
        QTRY_VERIFY_WITH_TIMEOUT(delivered.done, 10000);
        QCOMPARE(delivered.response.status, 302);
    }

    void noServerMeansStatusZero()
    {
        // Listening and then closing yields a port that was just free and now has no listener.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        QtHttpTransport transport;
        Delivered delivered;
        transport.send(HttpRequest{"GET", QStringLiteral("http://127.0.0.1:%1/").arg(port), {}, {}},
                       [&delivered](HttpResponse r) {
                           delivered.done = true;
                           delivered.response = std::move(r);
                       });
        QTRY_VERIFY_WITH_TIMEOUT(delivered.done, 10000);
        // A connection failure is reported as status 0 with an empty body, not as an HTTP status.
        QCOMPARE(delivered.response.status, 0);
        QVERIFY(delivered.response.body.isEmpty());
    }

    void noCompletionAfterTheTransportIsGone()
    {
        Responder responder("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        bool called = false;
        {
            // The transport is destroyed right after send; the 200 ms wait gives the responder
            // time to answer, and the completion must still not run.
            QtHttpTransport transport;
            transport.send(HttpRequest{"GET", responder.url("/"), {}, {}}, [&called](HttpResponse) { called = true; });
        }
        QTest::qWait(200);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestQtHttpTransport)
#include "tst_qt_http_transport.moc"
