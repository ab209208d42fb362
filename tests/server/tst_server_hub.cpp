// The real-time hub over a real WebSocket: refused tokens at the upgrade, the handshake,
// pings, notifications to the account's other connections, and connections the server ends.
#include "support/server_accounts.h"
#include "support/server_process.h"

#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

using namespace qh::test;
namespace accounts = qh::test::server_accounts;
namespace vault = qh::vault;
using Json = vault::OrderedJson;

namespace {

// Ends every JSON message in a text frame; a single frame may carry several messages.
constexpr QChar recordSeparator(0x1e);
constexpr int waitMs = 10000;

// One hub connection that records everything that happens to it.
class HubClient
{
public:
    // Connects to /hubs/vault over ws with the token percent-encoded as access_token; an empty
    // token gives no query at all, which is the "none" case.
    HubClient(const QUrl& base, const QByteArray& token)
    {
        QUrl url = base;
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/hubs/vault"));
        if (!token.isEmpty()) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("access_token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
            url.setQuery(query);
        }
        // The handlers are connected before open is called, so no event can be missed; the tests
        // poll these fields with QTRY.
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [this](QAbstractSocket::SocketError) { errors.append(socket.errorString()); });
        // Each message ends with a separator, which leaves an empty piece after the split;
        // SkipEmptyParts drops it.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            for (const QString& record : text.split(recordSeparator, Qt::SkipEmptyParts)) {
                messages.push_back(vault::parseJson(record.toStdString()));
            }
        });
        // Opening is asynchronous; callers wait on connected or errors.
        socket.open(url);
    }

    void send(const Json& message)
    {
        socket.sendTextMessage(QString::fromStdString(vault::dumpJson(message)) + recordSeparator);
    }

    // The server answers the handshake with an empty JSON object, which becomes the first entry in
    // messages.
    void handshake() { send({{"protocol", "json"}, {"version", 1}}); }

    // Invocations only, in arrival order.
    std::vector<Json> invocations() const
    {
        std::vector<Json> found;
        for (const Json& message : messages) {
            // The contains check skips the handshake reply {}, which has no type member.
            if (message.contains("type") && message["type"] == 1) {
                found.push_back(message);
            }
        }
        return found;
    }

    // Compares whole messages exactly; handshakeAndPings uses it to find a ping, {"type":6}.
    bool received(const Json& message) const
    {
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    QWebSocket socket;
    std::vector<Json> messages;
    QStringList errors;
    bool connected = false;
    bool disconnected = false;
};

Json newItem()
{
    // Creates an item of type 0 with a base64 payload and a base64 nonce.
    return {{"type", 0}, {"encryptedPayloadBase64", "cGF5bG9hZA=="}, {"payloadNonceBase64", "bm9uY2U="}};
}

} // namespace

// Each test gets a new account with a vault session from init; all of them use the one server
// started in initTestCase.
class TestServerHub : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A short ping interval, so that a ping arrives well within waitMs.
        server = std::make_unique<ServerProcess>(QStringList{"--hub-ping-interval", "200"});
        QVERIFY2(server->start(), qPrintable(server->errorString()));
    }

    void init()
    {
        http = std::make_unique<BlockingHttp>(server->baseUrl());
        email = QStringLiteral("hub%1@example.com").arg(++accountNumber);
        const accounts::Tokens tokens = accounts::signUp(*http, email);
        QVERIFY(tokens.isValid());
        http->setBearer(tokens.access);
        // The vault session that createVault returns is the token the hub takes at the upgrade.
        session = accounts::createVault(*http);
        QVERIFY(!session.isEmpty());
    }

    void badTokensAreRefusedAtTheUpgrade_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("none") << QString();
        QTest::newRow("unknown") << QStringLiteral("unknown");
        QTest::newRow("expired") << QStringLiteral("expired");
    }

    void badTokensAreRefusedAtTheUpgrade()
    {
        QFETCH(QString, token);
        // "unknown" sends a value the server never issued; "expired" sends the real session after
        // the server has ended it; "none" sends no token at all.
        QByteArray value = token == "unknown" ? QByteArray("not-a-session") : session;
        if (token.isEmpty()) {
            value.clear();
        } else if (token == "expired") {
            QCOMPARE(http->post("/_control/expire-vault-sessions", {{"email", email.toStdString()}}).status, 200);
        }
        HubClient hub(server->baseUrl(), value);
        QTRY_VERIFY_WITH_TIMEOUT(!hub.errors.isEmpty(), waitMs);
        // The upgrade is refused with 401, which QWebSocket reports only as error text, and
        // connected is never set.
        QVERIFY2(hub.errors.first().contains(QStringLiteral("401")), qPrintable(hub.errors.first()));
        QVERIFY(!hub.connected);
    }

    // A hand-written upgrade with a fixed key, so that the body of the refusal can be read;
    // QWebSocket shows only an error string.
    void theRefusalIsAJsonAnswer()
    {
        QTcpSocket raw;
        raw.connectToHost(QStringLiteral("127.0.0.1"), server->port());
        QVERIFY(raw.waitForConnected(waitMs));
        raw.write("GET /hubs/vault?access_token=nope HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
        QByteArray answer;
        // The comma expression collects the bytes on every poll until the server closes; the final
        // readAll picks up whatever arrived last.
        QTRY_VERIFY_WITH_TIMEOUT((answer += raw.readAll(), raw.state() == QAbstractSocket::UnconnectedState), waitMs);
        answer += raw.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 401 "), answer.constData());
        QVERIFY(answer.contains("\"error\":\"vault_session_invalid\""));
    }

    void handshakeAndPings()
    {
        HubClient hub(server->baseUrl(), session);
        QTRY_VERIFY_WITH_TIMEOUT(hub.connected, waitMs);
        hub.handshake();
        QTRY_VERIFY_WITH_TIMEOUT(!hub.messages.empty(), waitMs);
        QVERIFY(hub.messages.front() == Json::object());
        QTRY_VERIFY_WITH_TIMEOUT(hub.received({{"type", 6}}), waitMs);
    }

    // An unsupported protocol gets exactly one message carrying an error, and then the connection
    // closes.
    void anUnknownProtocolEndsTheConnection()
    {
        HubClient hub(server->baseUrl(), session);
        QTRY_VERIFY_WITH_TIMEOUT(hub.connected, waitMs);
        hub.send({{"protocol", "messagepack"}, {"version", 1}});
        QTRY_VERIFY_WITH_TIMEOUT(hub.disconnected, waitMs);
        QCOMPARE(hub.messages.size(), 1u);
        QVERIFY(hub.messages.front()["error"].is_string());
    }

    // Two sessions of one account (maker, watcher) and one session of another account (stranger).
    void changesReachTheAccountsOtherConnections()
    {
        const QByteArray secondSession = accounts::unlockVault(*http);
        BlockingHttp other(server->baseUrl());
        other.setBearer(accounts::signUp(other, "other-" + email).access);
        const QByteArray otherSession = accounts::createVault(other);
        const QByteArray otherSecondSession = accounts::unlockVault(other);

        HubClient maker(server->baseUrl(), session);
        HubClient watcher(server->baseUrl(), secondSession);
        HubClient stranger(server->baseUrl(), otherSession);
        // Waits for each handshake reply, so all three are registered before any change is made.
        for (HubClient* hub : {&maker, &watcher, &stranger}) {
            QTRY_VERIFY_WITH_TIMEOUT(hub->connected, waitMs);
            hub->handshake();
            QTRY_VERIFY_WITH_TIMEOUT(!hub->messages.empty(), waitMs);
        }

        http->setVaultSession(session);
        const HttpReply created = http->post("/api/items", newItem());
        const std::string id = created.json()["id"].get<std::string>();
        // The item is created through the maker's session, and the watcher hears of it with
        // version 1.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.invocations().size(), 1u, waitMs);
        const Json announced = watcher.invocations().front();
        QCOMPARE(textOf(announced["target"]), QStringLiteral("itemChanged"));
        QVERIFY(announced["arguments"][0] == Json({{"id", id}, {"action", "created"}, {"version", 1}}));

        // The maker hears of the watcher's change, and of nothing before it.
        http->setVaultSession(secondSession);
        http->put("/api/items/" + QString::fromStdString(id),
                  {{"encryptedPayloadBase64", "bmV3"}, {"payloadNonceBase64", "bm9uY2U="}, {"expectedVersion", 1}});
        // After the watcher's update, the maker holds exactly one invocation: its own earlier
        // create was never sent back to it.
        QTRY_COMPARE_WITH_TIMEOUT(maker.invocations().size(), 1u, waitMs);
        QVERIFY(maker.invocations().front()["arguments"][0] ==
                Json({{"id", id}, {"action", "updated"}, {"version", 2}}));

        // The other account hears only of its own changes.
        other.setVaultSession(otherSecondSession);
        const std::string othersId = other.post("/api/items", newItem()).json()["id"].get<std::string>();
        // The stranger hears of its own account's item, made through that account's second
        // session.
        QTRY_COMPARE_WITH_TIMEOUT(stranger.invocations().size(), 1u, waitMs);
        QVERIFY(stranger.invocations().front()["arguments"][0]["id"] == othersId);

        http->setVaultSession(session);
        const std::string folderId =
            http->post("/api/folders", {{"encryptedNameBase64", "V29yaw=="}, {"nameNonceBase64", "bm9uY2U="}})
                .json()["id"]
                .get<std::string>();
        http->remove("/api/items/" + QString::fromStdString(id));
        // A folder is created, then the item deleted, both through the maker's session; the
        // watcher hears of them in order, folder events carrying no version.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.invocations().size(), 3u, waitMs);
        const Json folderEvent = watcher.invocations()[1];
        QCOMPARE(textOf(folderEvent["target"]), QStringLiteral("folderChanged"));
        QVERIFY(folderEvent["arguments"][0] == Json({{"id", folderId}, {"action", "created"}}));
        QVERIFY(watcher.invocations()[2]["arguments"][0] == Json({{"id", id}, {"action", "deleted"}}));
        // Still one: changes made through the maker's own session do not reach it.
        QCOMPARE(maker.invocations().size(), 1u);
    }

    void controlDropsConnections()
    {
        HubClient hub(server->baseUrl(), session);
        QTRY_VERIFY_WITH_TIMEOUT(hub.connected, waitMs);
        // The server registers the connection asynchronously, so the count is polled until it
        // reaches 1.
        QTRY_COMPARE_WITH_TIMEOUT(http->get("/_control/hub").json()["connections"].get<int>(), 1, waitMs);
        const HttpReply dropped = http->post("/_control/hub/drop", {{"email", email.toStdString()}});
        QCOMPARE(dropped.json()["dropped"].get<int>(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(hub.disconnected, waitMs);
    }

    void anEndedSessionClosesItsConnection()
    {
        HubClient hub(server->baseUrl(), session);
        QTRY_VERIFY_WITH_TIMEOUT(hub.connected, waitMs);
        hub.handshake();
        QTRY_VERIFY_WITH_TIMEOUT(!hub.messages.empty(), waitMs);
        QCOMPARE(http->post("/_control/expire-vault-sessions", {{"email", email.toStdString()}}).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(hub.disconnected, waitMs);
        // When its session ends, the server sends a close message (type 7) carrying an error
        // before it disconnects.
        const auto close = std::find_if(hub.messages.begin(), hub.messages.end(), [](const Json& message) {
            return message.contains("type") && message["type"] == 7;
        });
        QVERIFY(close != hub.messages.end());
        QVERIFY((*close)["error"].is_string());
    }

    void stopsCleanlyWithOpenConnections()
    {
        HubClient hub(server->baseUrl(), session);
        QTRY_VERIFY_WITH_TIMEOUT(hub.connected, waitMs);
        hub.handshake();
        QTRY_VERIFY_WITH_TIMEOUT(!hub.messages.empty(), waitMs);
        // Stops the shared server; QtTest runs slots in declaration order, so this test has to
        // stay last.
        QVERIFY(server->stop());
        QTRY_VERIFY_WITH_TIMEOUT(hub.disconnected, waitMs);
    }

private:
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<BlockingHttp> http;
    QString email;
    QByteArray session;
    int accountNumber = 0;
};

QTEST_GUILESS_MAIN(TestServerHub)
#include "tst_server_hub.moc"
