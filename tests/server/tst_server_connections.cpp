// Connections as the server keeps them: a kept-alive connection ends after a quiet spell, and
// one client address cannot hold every connection the server can open.
#include "raw_http.h"
#include "support/blocking_http.h"
#include "support/server_process.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace qh::test;

namespace {

constexpr int waitMs = 15000;
// How many connections the server keeps open for one client address.
constexpr int connectionsPerClient = 64;
const QByteArray rangeRequest = "GET /range/00000 HTTP/1.1\r\nHost: x\r\n\r\n";

} // namespace

class TestServerConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY2(quickServer.start(), qPrintable(quickServer.errorString()));
    }

    void idleConnectionsAreClosed_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("answered");
        QTest::newRow("nothing sent") << QByteArray() << false;
        QTest::newRow("after an answer") << rangeRequest << true;
        QTest::newRow("a head left unfinished") << QByteArray("GET /range/00000 HTTP/1.1\r\nHo") << false;
    }

    void idleConnectionsAreClosed()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, answered);
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quickServer.port());
        QVERIFY(socket.waitForConnected(waitMs));
        socket.write(sent);
        if (answered) {
            QByteArray buffer;
            QCOMPARE(readResponse(socket, buffer).status, 200);
        }
        // One second of quiet on that server; far less than the wait, or the time allowed for a first head.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, waitMs);
    }

    void anAnswerHeldBackIsNotQuiet()
    {
        BlockingHttp control(quickServer.baseUrl());
        QCOMPARE(control.post("/_control/latency", {{"milliseconds", 2500}, {"pathPrefix", "/range/00000"}}).status,
                 200);
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quickServer.port());
        QVERIFY(socket.waitForConnected(waitMs));
        socket.write(rangeRequest);
        QByteArray buffer;
        const RawResponse response = readResponse(socket, buffer);
        QCOMPARE(control.post("/_control/latency", {{"milliseconds", 0}}).status, 200);
        QCOMPARE(response.status, 200);
    }

    void oneClientCannotTakeEveryConnection()
    {
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < connectionsPerClient + 10; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
            // The extra ones may be refused before they report as connected.
            socket->waitForConnected(waitMs);
            held.push_back(std::move(socket));
        }
        const auto closed = [&held] {
            return std::count_if(held.begin(), held.end(), [](const std::unique_ptr<QTcpSocket>& socket) {
                return socket->state() == QAbstractSocket::UnconnectedState;
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(closed(), 10, waitMs);

        // The connections kept are served...
        const auto kept = std::find_if(held.begin(), held.end(), [](const std::unique_ptr<QTcpSocket>& socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        });
        QVERIFY(kept != held.end());
        (*kept)->write(rangeRequest);
        QByteArray buffer;
        QCOMPARE(readResponse(**kept, buffer).status, 200);

        // ...and so is another client meanwhile.
        QTcpSocket other;
        QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        other.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(other.waitForConnected(waitMs));
        other.write(rangeRequest);
        QByteArray otherBuffer;
        QCOMPARE(readResponse(other, otherBuffer).status, 200);

        // Once its connections close, the first client is served again.
        held.clear();
        BlockingHttp http(server.baseUrl());
        QTRY_COMPARE_WITH_TIMEOUT(http.get("/range/00000").status, 200, waitMs);
    }

private:
    ServerProcess server;
    ServerProcess quickServer{{"--idle-timeout", "1"}};
};

QTEST_GUILESS_MAIN(TestServerConnections)
#include "tst_server_connections.moc"
