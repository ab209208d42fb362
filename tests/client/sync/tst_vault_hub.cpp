// The hub client against a scripted WebSocket server on loopback: framing, the handshake,
// pings, bad messages, refused tokens and addresses, reconnecting and its back-off.
#include "client/sync/vault_hub.h"
#include "client/sync/vault_session_source.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <unistd.h>
#include <vector>

using namespace qh::client;

namespace {

const QString rs(QChar(0x1E));
// Ids as the server issues them.
const QString idA = QStringLiteral("0b3e1f6a-5c2d-4e8f-9a71-2d4c6e8fa0b1");
const QString idB = QStringLiteral("7D9C2E4A-1B3F-4A5E-8C6D-0E2F4A6B8C9D");
const QString idF = QStringLiteral("c41d8e2b-9f7a-4b3c-a5e6-1f2d3c4b5a69");

class FakeSource : public VaultSessionSource
{
public:
    std::optional<QString> current = QStringLiteral("token 1");
    int renewals = 0;
    bool hold = false; // keep completions until released
    std::vector<std::function<void(bool)>> held;

    std::optional<QString> token() const override { return current; }
    void renew(std::function<void(bool)> completion) override
    {
        ++renewals;
        current = QStringLiteral("token %1").arg(renewals + 1);
        if (hold) {
            held.push_back(std::move(completion));
        } else {
            QTimer::singleShot(0, [completion] { completion(true); });
        }
    }
};

// An invocation of target for id; rest adds members to its argument.
QString change(const char* target, const QString& id, const QString& rest = {})
{
    return QStringLiteral(R"({"type":1,"target":"%1","arguments":[{"id":"%2"%3}]})")
        .arg(QLatin1String(target), id, rest);
}

QString describe(const VaultEvent& event)
{
    return QStringLiteral("%1:%2:%3:%4")
        .arg(event.kind == VaultEvent::Kind::Item ? "item" : "folder")
        .arg(QString::fromStdString(event.id), QString::fromStdString(event.action))
        .arg(event.version);
}

} // namespace

class TestVaultHub : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWebSocketServer> server;
    std::vector<QWebSocket*> clients; // in order of connection
    QStringList received;             // what the clients sent, frame by frame
    QStringList tokens;               // the access_token of each connection
    FakeSource source;
    QStringList events;
    QList<bool> connections; // onConnected's argument, per handshake
    QList<int> delays;       // the back-off delay of every attempt scheduled, before jitter
    std::unique_ptr<VaultHub> hub;

    void startHub(const QString& url, ServiceUrlGuard guard = ServiceUrlGuard())
    {
        hub = std::make_unique<VaultHub>(
            url, source, [this](const VaultEvent& event) { events << describe(event); },
            [this](bool reconnected) {
                connections << reconnected;
                events << QStringLiteral("connected");
            },
            std::move(guard));
        hub->setReconnectDelays({0, 50, 100});
        hub->setJitter([this](int delay) {
            delays << delay;
            return delay;
        });
        hub->start();
    }

    // Waits for the client's handshake on its newest connection and answers it.
    bool handshake(const QString& answer = QStringLiteral("{}"))
    {
        if (!QTest::qWaitFor([this] { return received.contains(R"({"protocol":"json","version":1})" + rs); }, 5000)) {
            return false;
        }
        received.removeAll(R"({"protocol":"json","version":1})" + rs);
        clients.back()->sendTextMessage(answer + rs);
        return true;
    }

private slots:
    void init()
    {
        server = std::make_unique<QWebSocketServer>(QStringLiteral("hub"), QWebSocketServer::NonSecureMode);
        QVERIFY(server->listen(QHostAddress::LocalHost));
        clients.clear();
        received.clear();
        tokens.clear();
        events.clear();
        connections.clear();
        delays.clear();
        source = FakeSource();
        connect(server.get(), &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* client = server->nextPendingConnection()) {
                tokens << QUrlQuery(client->requestUrl()).queryItemValue(QStringLiteral("access_token"),
                                                                          QUrl::FullyDecoded);
                connect(client, &QWebSocket::textMessageReceived, this, [this](const QString& text) { received << text; });
                clients.push_back(client);
            }
        });
    }

    void cleanup()
    {
        hub.reset();
        // The server hands its connections over to the caller.
        for (QWebSocket* client : clients) {
            delete client;
        }
        clients.clear();
        server.reset();
    }

    // What arrives in frames after the handshake, and the events it makes.
    void messages_data()
    {
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QStringList>("expected");
        const QString item = change("itemChanged", idA, R"(,"action":"deleted","version":4)");
        const QString folder = change("folderChanged", idF, R"(,"version":9)");
        QTest::newRow("two in one frame")
            << QStringList{item + rs + folder + rs}
            << QStringList{"item:" + idA + ":deleted:4", "folder:" + idF + ":updated:2147483647"};
        QTest::newRow("split across frames")
            << QStringList{item.left(20), item.mid(20) + rs} << QStringList{"item:" + idA + ":deleted:4"};
        QTest::newRow("no version, no action, capitals")
            << QStringList{change("itemChanged", idB) + rs} << QStringList{"item:" + idB + ":updated:2147483647"};
        QTest::newRow("ignored, then one that counts")
            << QStringList{"not json" + rs + "[1,2]" + rs + R"({"type":1,"target":"itemChanged","arguments":["b"]})" +
                           rs + change("itemChanged", "") + rs + change("somethingElse", idB) + rs +
                           R"({"type":1,"target":"itemChanged"})" + rs +
                           QStringLiteral(R"({"type":1,"arguments":[{"id":"%1"}]})").arg(idB) + rs + R"({"type":99})" +
                           rs + "{}" + rs + "   " + rs + item + rs}
            << QStringList{"item:" + idA + ":deleted:4"};
        // Ids end up in request paths: only the server's own form gets through.
        QTest::newRow("ids not of the server's form")
            << QStringList{change("itemChanged", "a/b/../../../account/api/v1/me") + rs +
                           change("itemChanged", idA.left(35) + "/") + rs + change("folderChanged", "..") + rs +
                           change("itemChanged", idA + "0") + rs +
                           change("itemChanged", QString(idA).replace(8, 1, "/")) + rs +
                           change("itemChanged", QString(idA).replace(0, 1, "g")) + rs + item + rs}
            << QStringList{"item:" + idA + ":deleted:4"};
    }

    void messages()
    {
        QFETCH(QStringList, frames);
        QFETCH(QStringList, expected);
        startHub(server->serverUrl().toString() + "/hubs/vault");
        QVERIFY(handshake());
        QTRY_VERIFY(hub->isConnected());
        for (const QString& frame : frames) {
            clients.back()->sendTextMessage(frame);
        }
        QTRY_COMPARE(events.size(), expected.size() + 1);
        QCOMPARE(events.mid(1), expected);
        QVERIFY(hub->isConnected()); // malformed messages never end the connection
    }

    // The answer to the handshake and a notification in one frame: connected first, then the event.
    void handshakeAndEventInOneFrame()
    {
        startHub(server->serverUrl().toString() + "/hubs/vault");
        QVERIFY(handshake(QStringLiteral("{}") + rs + change("itemChanged", idA, R"(,"version":2)")));
        QTRY_COMPARE(events, QStringList({"connected", "item:" + idA + ":updated:2"}));
        QCOMPARE(tokens, QStringList{"token 1"});
        QCOMPARE(clients.back()->requestUrl().path(), QStringLiteral("/hubs/vault"));
    }

    void aPingIsAnswered()
    {
        startHub(server->serverUrl().toString() + "/hubs/vault");
        QVERIFY(handshake());
        clients.back()->sendTextMessage(R"({"type":6})" + rs);
        QTRY_VERIFY(received.contains(R"({"type":6})" + rs));
    }

    // A close message, or the server going away, ends the connection; the hub comes back at once
    // and says it reconnected, so that the store catches up.
    void aClosedConnectionComesBack_data()
    {
        QTest::addColumn<bool>("closeMessage");
        QTest::newRow("close message") << true;
        QTest::newRow("socket closed") << false;
    }

    void aClosedConnectionComesBack()
    {
        QFETCH(bool, closeMessage);
        startHub(server->serverUrl().toString() + "/hubs/vault");
        QVERIFY(handshake());
        QTRY_VERIFY(hub->isConnected());
        if (closeMessage) {
            clients.back()->sendTextMessage(R"({"type":7,"error":"bye"})" + rs);
        } else {
            clients.back()->close();
        }
        QTRY_COMPARE(clients.size(), std::size_t(2));
        QVERIFY(handshake());
        QTRY_COMPARE(connections, (QList<bool>{false, true}));
    }

    // A server gone after a connection is told once, when the first attempt to get back fails, so
    // that the vault can check whether it is offline; a hub never reached is not "lost".
    void aLostServerIsToldOnce_data()
    {
        QTest::addColumn<bool>("connectedFirst");
        QTest::addColumn<int>("told");
        QTest::newRow("lost after a connection") << true << 1;
        QTest::newRow("never reached") << false << 0;
    }

    void aLostServerIsToldOnce()
    {
        QFETCH(bool, connectedFirst);
        QFETCH(int, told);
        const QString url = server->serverUrl().toString() + "/hubs/vault";
        if (!connectedFirst) {
            server->close();
        }
        startHub(url);
        QSignalSpy lost(hub.get(), &VaultHub::reconnectFailed);
        if (connectedFirst) {
            QVERIFY(handshake());
            QTRY_VERIFY(hub->isConnected());
            server->close();
            clients.back()->close();
        }
        // Several failed attempts after the loss (or from the start).
        QTRY_VERIFY_WITH_TIMEOUT(delays.size() >= 5, 10000);
        QCOMPARE(lost.count(), told);
    }

    // A hub that accepts and then drops the connection, in whichever way, is called back after a
    // longer wait each time, with one catch-up per attempt; only a connection that lasted starts
    // the back-off over.
    void aConnectionThatEndsSoonBacksOff_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("lasting");
        QTest::addColumn<QList<int>>("expected");
        const QList<int> growing{0, 10, 20, 30};
        QTest::newRow("close message") << "close message" << false << growing;
        QTest::newRow("socket closed") << "socket closed" << false << growing;
        QTest::newRow("oversized message") << "oversized message" << false << growing;
        QTest::newRow("endless message") << "endless message" << false << growing;
        QTest::newRow("lasting, then closed") << "socket closed" << true << QList<int>{0, 0, 0, 0};
    }

    void aConnectionThatEndsSoonBacksOff()
    {
        QFETCH(QString, ending);
        QFETCH(bool, lasting);
        QFETCH(QList<int>, expected);
        startHub(server->serverUrl().toString() + "/hubs/vault");
        hub->setReconnectDelays({0, 10, 20, 30});
        hub->setStableAfter(lasting ? 0 : 3600 * 1000);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(handshake());
            QTRY_COMPARE(connections.size(), i + 1);
            QWebSocket* client = clients.back();
            if (ending == "close message") {
                client->sendTextMessage(R"({"type":7})" + rs);
            } else if (ending == "socket closed") {
                client->close();
            } else if (ending == "oversized message") {
                client->sendTextMessage(QString(2 * 1024 * 1024, QLatin1Char('x')));
            } else {
                for (int chunk = 0; chunk < 3; ++chunk) {
                    client->sendTextMessage(QString(512 * 1024, QLatin1Char('x')));
                }
            }
            QTRY_COMPARE_WITH_TIMEOUT(clients.size(), std::size_t(i + 2), 10000);
        }
        QCOMPARE(delays, expected);
        QCOMPARE(connections, (QList<bool>{false, true, true}));
    }

    // The token travels in the address: nothing reaches an address the guard refuses, and the
    // refusal is retried with back-off like a failed connection.
    void aRefusedAddressIsNotContacted()
    {
        auto allowed = std::make_shared<bool>(false);
        // Without a readable socket table the guard refuses; a table without listeners lets through.
        ServiceUrlGuard guard(
            [allowed](const QString&) { return *allowed ? QByteArray("  sl  local_address\n") : QByteArray(); },
            ::getuid());
        startHub(server->serverUrl().toString() + "/hubs/vault", std::move(guard));
        QTRY_VERIFY(delays.size() >= 3);
        QCOMPARE(delays.mid(0, 3), (QList<int>{0, 50, 100}));
        QVERIFY(clients.empty());
        QCOMPARE(source.renewals, 0);
        *allowed = true;
        QVERIFY(handshake());
        QTRY_VERIFY(hub->isConnected());
        QCOMPARE(tokens, QStringList{"token 1"});
    }

    // An upgrade answer whose header lines never end: the attempt is dropped once it has read a
    // bounded amount, and the next one follows after the back-off.
    void endlessUpgradeHeadersAreCut()
    {
        std::vector<qint64> taken; // bytes each connection took from the server
        QTcpServer flooding;
        QVERIFY(flooding.listen(QHostAddress::LocalHost));
        QByteArray lines;
        for (int i = 0; i < 64; ++i) {
            lines += "X-Padding: " + QByteArray(1000, 'a') + "\r\n";
        }
        connect(&flooding, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* peer = flooding.nextPendingConnection()) {
                const std::size_t index = taken.size();
                taken.push_back(0);
                const auto pump = [peer, lines] {
                    while (peer->state() == QAbstractSocket::ConnectedState && peer->bytesToWrite() < 256 * 1024) {
                        peer->write(lines);
                    }
                };
                connect(peer, &QTcpSocket::readyRead, peer, [peer, pump] {
                    peer->readAll();
                    if (!peer->property("answered").toBool()) {
                        peer->setProperty("answered", true);
                        peer->write(
                            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n");
                        pump();
                    }
                });
                connect(peer, &QTcpSocket::bytesWritten, peer, [&taken, index, pump](qint64 bytes) {
                    taken[index] += bytes;
                    pump();
                });
            }
        });
        startHub(QStringLiteral("http://127.0.0.1:%1/hubs/vault").arg(flooding.serverPort()));
        QTRY_VERIFY_WITH_TIMEOUT(taken.size() >= 2, 30000);
        hub->stop();
        QCOMPARE(delays.mid(0, 2), (QList<int>{0, 50}));
        // Beyond what the client read, only the kernel's socket buffers (a few MiB) took more.
        QVERIFY2(taken[0] < 8 * 1024 * 1024, qPrintable(QString::number(taken[0])));
    }

    // A handshake refused by the hub is retried with back-off, not at once.
    void aRefusedHandshakeIsRetried()
    {
        startHub(server->serverUrl().toString() + "/hubs/vault");
        QVERIFY(handshake(R"({"error":"Handshake was canceled."})"));
        QTRY_COMPARE(clients.size(), std::size_t(2));
        QVERIFY(!hub->isConnected());
        QVERIFY(handshake());
        QTRY_VERIFY(hub->isConnected());
        QCOMPARE(connections, QList<bool>{false});
    }

    // A server that never answers the handshake is given up on and tried again.
    void aSilentServerIsLeft()
    {
        startHub(server->serverUrl().toString() + "/hubs/vault");
        hub->setIdleTimeout(200);
        QTRY_COMPARE(clients.size(), std::size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(clients.size(), std::size_t(2), 5000);
    }

    // Text without an end, beyond what any notification needs, ends the connection.
    void endlessTextEndsTheConnection()
    {
        startHub(server->serverUrl().toString() + "/hubs/vault");
        QVERIFY(handshake());
        QTRY_VERIFY(hub->isConnected());
        const QString chunk(512 * 1024, QLatin1Char('x'));
        for (int i = 0; i < 3; ++i) {
            clients.back()->sendTextMessage(chunk);
        }
        QTRY_COMPARE_WITH_TIMEOUT(clients.size(), std::size_t(2), 5000);
        QCOMPARE(events, QStringList{"connected"});
    }

    // An upgrade refused with 401 renews the session before the next attempt, which carries the new token.
    void aRefusedTokenIsRenewed()
    {
        QTcpServer refusing;
        QVERIFY(refusing.listen(QHostAddress::LocalHost));
        int upgrades = 0;
        connect(&refusing, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* peer = refusing.nextPendingConnection()) {
                ++upgrades;
                connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                    peer->readAll();
                    peer->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer\r\nContent-Length: 0\r\n"
                                "Connection: close\r\n\r\n");
                    peer->disconnectFromHost();
                });
            }
        });
        startHub(QStringLiteral("http://127.0.0.1:%1/hubs/vault").arg(refusing.serverPort()));
        QTRY_VERIFY_WITH_TIMEOUT(source.renewals >= 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(upgrades >= 2, 5000);
        hub->stop();
    }

    // Stopping while a renewal is under way: its completion starts nothing.
    void stopDuringARenewal()
    {
        source.current.reset();
        source.hold = true;
        startHub(server->serverUrl().toString() + "/hubs/vault");
        QTRY_COMPARE(source.renewals, 1);
        hub->stop();
        for (auto& completion : source.held) {
            completion(true);
        }
        QTest::qWait(300);
        QVERIFY(clients.empty());
    }
};

QTEST_MAIN(TestVaultHub)
#include "tst_vault_hub.moc"
