// Input that no well-behaved client sends, straight onto the socket where needed: every answer
// is a JSON error and the server keeps serving. Also the control interface's scripted faults.
#include "raw_http.h"
#include "support/blocking_http.h"
#include "support/server_process.h"

#include <QTcpSocket>
#include <QTest>

using namespace qh::test;
namespace vault = qh::vault;

namespace {

// Timeout in milliseconds for raw-socket connects and waits: 10 seconds.
constexpr int waitMs = 10000;

// Parses a raw response body as JSON and returns its "error" member as bytes. Every test that
// calls it expects a JSON body with a string error.
QByteArray errorOf(const RawResponse& response)
{
    const vault::OrderedJson body = vault::parseJson(response.body.toStdString());
    return QByteArray::fromStdString(body["error"].get<std::string>());
}

} // namespace

// One server serves every test function here. cleanup() checks after each one that it still
// answers, so a request that left the server stuck fails the test that sent it.
class TestServerMalformed : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // One shared client. Raw-socket tests open their own connections beside it.
        http = std::make_unique<BlockingHttp>(server.baseUrl());
    }

    // Runs after every test function and after each data row. /range/00000 answering 200 is the
    // sign the server is still serving.
    void cleanup()
    {
        // Whatever a test sent, the server still answers the next request.
        QCOMPARE(http->get("/range/00000").status, 200);
    }

    // Each body goes to both the register and the login endpoints, and both must answer 400
    // invalid_json. That includes bodies that parse as JSON but are not an object.
    void malformedJsonIsRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut off") << QByteArray("{\"email\":\"a@example.com\"");
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("a string") << QByteArray("\"text\"");
        // 600 opening brackets then 600 closing ones: well-formed JSON, but nested deeper than the
        // server accepts.
        QTest::newRow("nested too deeply") << QByteArray(600, '[') + QByteArray(600, ']');
        // The JSON syntax is intact, but the string holds bytes that are not valid UTF-8.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"email\":\"\xff\xfe\"}");
    }

    void malformedJsonIsRefused()
    {
        QFETCH(QByteArray, body);
        for (const char* path : {"/account/api/v1/auth/register", "/account/api/v1/auth/login"}) {
            const HttpReply reply = http->send("POST", path, body, {{"Content-Type", "application/json"}});
            QCOMPARE(reply.status, 400);
            QCOMPARE(reply.error(), QByteArray("invalid_json"));
        }
    }

    // Rows pair a request with status and error. 404 not_found covers unknown paths, including
    // /api/items/ with a trailing slash. 405 method_not_allowed covers a known path with a wrong
    // or unsupported method. A plain GET on the hub gives 400 websocket_required.
    void unknownRoutesAndMethods_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expectedError");
        QTest::newRow("unknown path") << QByteArray("GET") << QStringLiteral("/api/nothing") << 404
                                      << QByteArray("not_found");
        QTest::newRow("trailing slash") << QByteArray("GET") << QStringLiteral("/api/items/") << 404
                                        << QByteArray("not_found");
        QTest::newRow("outside every service")
            << QByteArray("GET") << QStringLiteral("/") << 404 << QByteArray("not_found");
        QTest::newRow("wrong method") << QByteArray("DELETE") << QStringLiteral("/api/me") << 405
                                      << QByteArray("method_not_allowed");
        QTest::newRow("unsupported method")
            << QByteArray("PATCH") << QStringLiteral("/api/items") << 405 << QByteArray("method_not_allowed");
        QTest::newRow("hub without WebSocket")
            << QByteArray("GET") << QStringLiteral("/hubs/vault") << 400 << QByteArray("websocket_required");
    }

    void unknownRoutesAndMethods()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, expectedError);
        const HttpReply reply = http->send(method, path);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error(), expectedError);
        // Error answers are JSON too. startsWith allows a parameter such as a charset after the
        // media type.
        QVERIFY(reply.header("Content-Type").startsWith("application/json"));
    }

    // The limit is exactly 1048576 bytes. A body of that size is read, then refused as
    // invalid_json because it is only spaces; one more byte gives 413. In the third row, length 1
    // is a marker rather than a real length.
    void bodiesAreLimitedToOneMebibyte_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("status");
        QTest::newRow("exactly 1 MiB") << qint64(1024 * 1024) << 400;
        QTest::newRow("one byte more") << qint64(1024 * 1024 + 1) << 413;
        QTest::newRow("a gigabyte announced") << qint64(1) << 413;
    }

    void bodiesAreLimitedToOneMebibyte()
    {
        QFETCH(qint64, length);
        QFETCH(int, status);
        // The big ones are refused from the head alone: no body is sent at all.
        const qint64 announced = length == 1 ? qint64(1) << 30 : length;
        // The head is built by hand so Content-Length can announce more than is sent. The marker
        // length 1 becomes 1 << 30 = 1073741824 bytes announced.
        QByteArray request = "POST /account/api/v1/auth/register HTTP/1.1\r\nHost: localhost\r\n"
                             "Content-Type: application/json\r\nContent-Length: " +
                             QByteArray::number(announced) + "\r\n\r\n";
        // Only the 400 row sends its body, 1048576 spaces, which are whitespace and not JSON. Both
        // 413 rows send the head alone.
        if (status == 400) {
            request += QByteArray(length, ' ');
        }
        const RawResponse response = exchange(server.port(), request);
        QCOMPARE(response.status, status);
        // The expected error follows from the status: 413 is payload_too_large, anything else here
        // is invalid_json.
        QCOMPARE(errorOf(response), status == 413 ? QByteArray("payload_too_large") : QByteArray("invalid_json"));
    }

    void anOversizedBodyStillGetsItsAnswer()
    {
        // The client is still sending when the refusal comes; it must read the refusal, not a reset.
        const QByteArray body(4 * 1024 * 1024, 'x');
        // Five separate clients repeat the oversized upload. Each one must read 413
        // payload_too_large, so one lucky ordering of close and write cannot pass the test alone.
        for (int attempt = 0; attempt < 5; ++attempt) {
            BlockingHttp client(server.baseUrl());
            const HttpReply reply = client.send("POST", "/api/items", body, {{"Content-Type", "application/json"}});
            QCOMPARE(reply.status, 413);
            QCOMPARE(reply.error(), QByteArray("payload_too_large"));
        }
    }

    // Every row is a raw head the server must answer with a JSON error and then close the
    // connection, as the test checks via "Connection: close".
    void brokenRequestHeads_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expectedError");
        // A chunked body is refused with 411 length_required: bodies must announce a
        // Content-Length.
        QTest::newRow("chunked body") << QByteArray("POST /api/items HTTP/1.1\r\nHost: x\r\n"
                                                    "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
                                      << 411 << QByteArray("length_required");
        // A 70 KiB filler header pushes the head past the 64 KiB limit, giving 431.
        QTest::newRow("head over 64 KiB") << "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(70 * 1024, 'a') + "\r\n\r\n"
                                          << 431 << QByteArray("headers_too_large");
        QTest::newRow("not HTTP") << QByteArray("hello there\r\n\r\n") << 400 << QByteArray("bad_request");
        QTest::newRow("unknown version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 400 << QByteArray("bad_request");
        // The explicit length 15 keeps the embedded zero bytes, which a plain C-string constructor
        // would cut off at the first one.
        QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15) << 400
                                << QByteArray("bad_request");
        // Two Content-Length headers that disagree are refused as bad_request.
        QTest::newRow("two lengths") << QByteArray("POST /api/items HTTP/1.1\r\nContent-Length: 2\r\n"
                                                   "Content-Length: 3\r\n\r\nabc")
                                     << 400 << QByteArray("bad_request");
        QTest::newRow("header without colon")
            << QByteArray("GET / HTTP/1.1\r\nNoColonHere\r\n\r\n") << 400 << QByteArray("bad_request");
        // Only WebSocket upgrades are accepted; any other Upgrade value gives
        // upgrade_not_supported.
        QTest::newRow("upgrade to something else")
            << QByteArray("GET /hubs/vault HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n") << 400
            << QByteArray("upgrade_not_supported");
        // A WebSocket upgrade missing Sec-WebSocket-Key gives bad_upgrade rather than a handshake.
        QTest::newRow("WebSocket upgrade without a key")
            << QByteArray("GET /hubs/vault HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n")
            << 400 << QByteArray("bad_upgrade");
        // Unknown method tokens and CONNECT get 405, not 400, even though the head parses.
        QTest::newRow("unknown method") << QByteArray("BREW /api/me HTTP/1.1\r\nHost: x\r\n\r\n") << 405
                                        << QByteArray("method_not_allowed");
        QTest::newRow("tunnel") << QByteArray("CONNECT 127.0.0.1:22 HTTP/1.1\r\n\r\n") << 405
                                << QByteArray("method_not_allowed");
    }

    void brokenRequestHeads()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, expectedError);
        const RawResponse response = exchange(server.port(), request);
        QCOMPARE(response.status, status);
        QCOMPARE(errorOf(response), expectedError);
        QVERIFY(response.head.contains("Connection: close"));
    }

    // On a kept-alive connection the second request is checked just like the first. It announces
    // 2000000 bytes, more than 1048576, is refused from its head with 413, and then the server
    // closes the socket.
    void everyRequestOnAConnectionIsChecked()
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(socket.waitForConnected(waitMs));
        QByteArray buffer;
        socket.write("GET /range/00000 HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(readResponse(socket, buffer).status, 200);
        socket.write("POST /api/items HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n");
        const RawResponse refused = readResponse(socket, buffer);
        QCOMPARE(refused.status, 413);
        // Polls the socket state until it is disconnected or waitMs has passed.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, waitMs);
    }

    // Two pipelined requests in one write. The latency rule delays the first by 300 ms, while the
    // second would fail at once with 400. The responses must still come back in request order.
    void delayedAnswersKeepTheirOrder()
    {
        // The delay applies only to request paths starting with the given prefix, so /range/nothex
        // is not slowed.
        QCOMPARE(http->post("/_control/latency", {{"milliseconds", 300}, {"pathPrefix", "/range/00000"}}).status, 200);
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(socket.waitForConnected(waitMs));
        socket.write("GET /range/00000 HTTP/1.1\r\nHost: x\r\n\r\nGET /range/nothex HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray buffer;
        const RawResponse first = readResponse(socket, buffer);
        const RawResponse second = readResponse(socket, buffer);
        // Latency is reset before the comparisons. A failing QCOMPARE returns from the function,
        // and the delay would otherwise stay active for later tests.
        QCOMPARE(http->post("/_control/latency", {{"milliseconds", 0}}).status, 200);
        QCOMPARE(first.status, 200);
        QCOMPARE(second.status, 400);
    }

    // In maintenance every API route, the login POST and the WebSocket upgrade answer 503
    // maintenance, echoing message and until. Control routes keep working so maintenance can be
    // switched off again.
    void maintenanceAnswersEverything()
    {
        QCOMPARE(http->post("/_control/maintenance", {{"message", "Back at noon."}, {"until", "2030-01-01T12:00:00Z"}})
                     .status,
                 200);
        for (const char* path : {"/api/me", "/range/00000"}) {
            const HttpReply reply = http->get(path);
            QCOMPARE(reply.status, 503);
            QCOMPARE(reply.error(), QByteArray("maintenance"));
            QCOMPARE(textOf(reply.json()["message"]), QStringLiteral("Back at noon."));
            QCOMPARE(textOf(reply.json()["until"]), QStringLiteral("2030-01-01T12:00:00Z"));
        }
        QCOMPARE(http->post("/account/api/v1/auth/login", {{"email", "a@example.com"}}).status, 503);
        const RawResponse upgrade =
            exchange(server.port(), "GET /hubs/vault?access_token=x HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n");
        QCOMPARE(upgrade.status, 503);
        // Control routes are exempt from maintenance.
        QCOMPARE(http->get("/_control/hub").status, 200);

        QCOMPARE(http->post("/_control/maintenance", {{"enabled", false}}).status, 200);
        // 401 from a client without a bearer shows normal handling is back.
        QCOMPARE(http->get("/api/me").status, 401);
    }

    // Two injection rules. The first answers any method under /api/items with 429 twice. The
    // second answers POSTs under /api/ once with 500 and a raw HTML body. The lowercase "post"
    // still matches POST.
    void injectedAnswersRunOut()
    {
        QCOMPARE(http->post("/_control/inject", {{"pathPrefix", "/api/items"}, {"status", 429}, {"count", 2}}).status,
                 200);
        QCOMPARE(http->post("/_control/inject", {{"pathPrefix", "/api/"},
                                                 {"method", "post"},
                                                 {"status", 500},
                                                 {"body", "<html>Bad gateway</html>"}})
                     .status,
                 200);
        QCOMPARE(http->get("/api/items").status, 429);
        // The second GET is still injected; the injected JSON carries error "injected".
        QCOMPARE(http->get("/api/items").error(), QByteArray("injected"));
        // Both uses of the count of 2 are spent, so the real route answers: 401 without a bearer.
        QCOMPARE(http->get("/api/items").status, 401);
        // GET /api/me is under /api/, but the second rule only matches POST.
        QCOMPARE(http->get("/api/me").status, 401);
        const HttpReply html = http->post("/api/vault/unlock", vault::OrderedJson::object());
        QCOMPARE(html.status, 500);
        // The injected body comes back exactly as given, not wrapped in JSON.
        QCOMPARE(html.body, QByteArray("<html>Bad gateway</html>"));
        // The rule without a count fired once; the next POST reaches the real route.
        QCOMPARE(http->post("/api/vault/unlock", vault::OrderedJson::object()).status, 401);
    }

    void controlsExistOnlyWhenAskedFor()
    {
        // Started with no extra arguments and false, this process has no /_control routes: they
        // answer 404 while the API itself still works.
        ServerProcess plain({}, false);
        QVERIFY2(plain.start(), qPrintable(plain.errorString()));
        BlockingHttp other(plain.baseUrl());
        const HttpReply reply = other.post("/_control/maintenance", vault::OrderedJson::object());
        QCOMPARE(reply.status, 404);
        QCOMPARE(other.get("/api/me").status, 401);
    }

private:
    // One process for all test functions, started in initTestCase.
    ServerProcess server;
    std::unique_ptr<BlockingHttp> http;
};

QTEST_GUILESS_MAIN(TestServerMalformed)
#include "tst_server_malformed.moc"
