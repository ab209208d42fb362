// The hub client against a scripted WebSocket server on loopback: framing, the handshake,
// pings, bad messages, refused tokens and reconnecting.
#include "client/sync/vault_hub.h"
#include "client/sync/vault_session_source.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <vector>

using namespace qh::client;

namespace {

const QString rs(QChar(0x1E));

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
    std::unique_ptr<VaultHub> hub;

    void startHub(const QString& url)
    {
        hub = std::make_unique<VaultHub>(
            url, source, [this](const VaultEvent& event) { events << describe(event); },
            [this](bool reconnected) {
                connections << reconnected;
                events << QStringLiteral("connected");
            });
        hub->setReconnectDelays({0, 50, 100});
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
        const QString item = R"({"type":1,"target":"itemChanged","arguments":[{"id":"a","action":"deleted","version":4}]})";
        const QString folder = R"({"type":1,"target":"folderChanged","arguments":[{"id":"f","version":9}]})";
        QTest::newRow("two in one frame") << QStringList{item + rs + folder + rs}
                                          << QStringList{"item:a:deleted:4", "folder:f:updated:2147483647"};
        QTest::newRow("split across frames")
            << QStringList{item.left(20), item.mid(20) + rs} << QStringList{"item:a:deleted:4"};
        QTest::newRow("no version, no action")
            << QStringList{R"({"type":1,"target":"itemChanged","arguments":[{"id":"b"}]})" + rs}
            << QStringList{"item:b:updated:2147483647"};
        QTest::newRow("ignored, then one that counts")
            << QStringList{"not json" + rs + "[1,2]" + rs + R"({"type":1,"target":"itemChanged","arguments":["b"]})" +
                           rs + R"({"type":1,"target":"itemChanged","arguments":[{"id":""}]})" + rs +
                           R"({"type":1,"target":"somethingElse","arguments":[{"id":"c"}]})" + rs +
                           R"({"type":1,"target":"itemChanged"})" + rs + R"({"type":1,"arguments":[{"id":"d"}]})" +
                           rs + R"({"type":99})" + rs + "{}" + rs + "   " + rs + item + rs}
            << QStringList{"item:a:deleted:4"};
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
        QVERIFY(handshake(QStringLiteral("{}") + rs +
                          R"({"type":1,"target":"itemChanged","arguments":[{"id":"a","version":2}]})"));
        QTRY_COMPARE(events, QStringList({"connected", "item:a:updated:2"}));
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
