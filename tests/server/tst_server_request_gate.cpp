// The listening socket after accept() fails, as when the process runs out of descriptors.
// Running a sanitizer build out of descriptors makes the sanitizers themselves fail, so these
// tests reproduce what QTcpServer does on such a failure: it stops accepting and reports.
#include "server/request_gate.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using qh::server::RequestGate;

namespace {

constexpr int waitMs = 10000;

RequestGate::Limits retryingAfter(int milliseconds)
{
    RequestGate::Limits limits;
    limits.acceptRetryMs = milliseconds;
    return limits;
}

std::optional<qh::server::HttpResponse> noUpgrades(const QByteArray&)
{
    return std::nullopt;
}

void failAccept(RequestGate& gate)
{
    gate.pauseAccepting();
    emit gate.acceptError(QAbstractSocket::SocketResourceError);
}

} // namespace

class TestRequestGate : public QObject
{
    Q_OBJECT

private slots:
    void acceptingResumesAfterAWhile()
    {
        RequestGate gate(noUpgrades, retryingAfter(100));
        QVERIFY(gate.listen(QHostAddress::LocalHost, 0));
        QSignalSpy accepted(&gate, &QTcpServer::newConnection);
        failAccept(gate);

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, gate.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, waitMs);
    }

    void acceptingResumesWhenAConnectionCloses()
    {
        // Longer than the test may take: only the closed connection can resume accepting.
        RequestGate gate(noUpgrades, retryingAfter(10 * 60 * 1000));
        QVERIFY(gate.listen(QHostAddress::LocalHost, 0));
        QSignalSpy accepted(&gate, &QTcpServer::newConnection);
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, gate.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, waitMs);
        failAccept(gate);

        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, gate.serverPort());
        QVERIFY(second.waitForConnected(waitMs));
        first.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 2, waitMs);
    }
};

QTEST_GUILESS_MAIN(TestRequestGate)
#include "tst_server_request_gate.moc"
