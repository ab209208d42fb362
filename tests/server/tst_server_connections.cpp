// Connections as the server keeps them: a kept-alive connection ends after a quiet spell, and
// neither one client address nor many can hold every connection the server can open.
#include "raw_http.h"
#include "support/blocking_http.h"
#include "support/server_process.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace qh::test;

namespace {

constexpr int waitMs = 15000;
// How many connections the server keeps open for one client address.
constexpr int connectionsPerClient = 64;
const QByteArray rangeRequest = "GET /range/00000 HTTP/1.1\r\nHost: x\r\n\r\n";

// A connection from 127.0.0.x that has sent nothing; null when it could not connect.
std::unique_ptr<QTcpSocket> connectFrom(int host, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(host)))) {
        return nullptr;
    }
    socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket->waitForConnected(waitMs) ? std::move(socket) : nullptr;
}

// The soft and hard "Max open files" of a process, from /proc.
std::pair<QByteArray, QByteArray> openFileLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files")) {
            const QList<QByteArray> fields = line.mid(14).simplified().split(' ');
            return {fields.value(0), fields.value(1)};
        }
    }
    return {};
}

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

    // Idle connections fill a client address's share or the server's; a real request still gets
    // its answer, and the connection used least recently that owes no answer makes room for it.
    void aNewRequestTakesTheOldestIdleSeat_data()
    {
        QTest::addColumn<QList<int>>("holders"); // the 127.0.0.x of each connection held, oldest first
        QTest::addColumn<int>("requester");
        QTest::addColumn<bool>("oldestOwesAnAnswer");
        QTest::addColumn<int>("closed"); // which held connection makes room
        // Four per address, eight in all.
        QTest::newRow("one address, its share idle") << QList<int>{3, 3, 3, 3} << 3 << false << 0;
        QTest::newRow("one address, the oldest owes an answer") << QList<int>{3, 3, 3, 3} << 3 << true << 1;
        QTest::newRow("many addresses, every seat idle") << QList<int>{2, 3, 4, 5, 2, 3, 4, 5} << 6 << false << 0;
    }

    void aNewRequestTakesTheOldestIdleSeat()
    {
        QFETCH(QList<int>, holders);
        QFETCH(int, requester);
        QFETCH(bool, oldestOwesAnAnswer);
        QFETCH(int, closed);
        ServerProcess small{{"--connections-per-client", "4", "--max-connections", "8"}};
        QVERIFY2(small.start(), qPrintable(small.errorString()));
        BlockingHttp control(small.baseUrl());
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (const int host : holders) {
            held.push_back(connectFrom(host, small.port()));
            QVERIFY(held.back());
            if (oldestOwesAnAnswer && held.size() == 1) {
                QCOMPARE(
                    control.post("/_control/latency", {{"milliseconds", 5000}, {"pathPrefix", "/range/00000"}}).status,
                    200);
                held.back()->write(rangeRequest);
                QVERIFY(held.back()->waitForBytesWritten(waitMs));
                // Answered only after the server has read everything that arrived before it.
                QCOMPARE(control.get("/range/11111").status, 200);
            }
        }

        const auto asking = connectFrom(requester, small.port());
        QVERIFY(asking);
        asking->write("GET /range/ABCDE HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray buffer;
        QCOMPARE(readResponse(*asking, buffer).status, 200);

        QTRY_COMPARE_WITH_TIMEOUT(held[std::size_t(closed)]->state(), QAbstractSocket::UnconnectedState, waitMs);
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (i != std::size_t(closed)) {
                QCOMPARE(held[i]->state(), QAbstractSocket::ConnectedState);
            }
        }
        if (oldestOwesAnAnswer) {
            QByteArray owed;
            QCOMPARE(readResponse(*held.front(), owed).status, 200);
        }
    }

    // The distribution's low soft limit on open files would cap the connections; the server
    // raises it to the hard limit as it starts.
    void theOpenFileLimitIsRaised()
    {
        rlimit own{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &own), 0);
        if (own.rlim_max < 512) {
            QSKIP("The hard limit on open files is too low to lower the soft one for the server.");
        }
        // The server inherits a soft limit below the hard one.
        rlimit lowered = own;
        lowered.rlim_cur = 256;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        ServerProcess limited;
        const bool started = limited.start();
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &own), 0);
        QVERIFY2(started, qPrintable(limited.errorString()));

        const auto [soft, hard] = openFileLimits(limited.processId());
        QVERIFY(!hard.isEmpty());
        QCOMPARE(soft, hard);
    }

private:
    ServerProcess server;
    ServerProcess quickServer{{"--idle-timeout", "1"}};
};

QTEST_GUILESS_MAIN(TestServerConnections)
#include "tst_server_connections.moc"
