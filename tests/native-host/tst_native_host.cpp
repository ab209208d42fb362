// The native host as the browser runs it: a real process with framed standard input and output,
// against the application's bridge in this process, a small fake application, or nothing at all.
#include "bridge-common/bridge_pipe.h"
#include "bridge-common/bridge_socket_folder.h"
#include "bridge-common/private_file.h"
#include "client/bridge/bridge_handshake.h"
#include "client/bridge/bridge_server.h"
#include "client/bridge/bridge_service.h"
#include "crypto/random.h"
#include "support/controller_driver.h"
#include "support/fake_bridge_sink.h"
#include "support/native_host_process.h"
#include "support/sample_vault.h"
#include "support/scripted_bridge_ui.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace qh::client;
using qh::test::NativeHostProcess;

namespace {

const QString hostProgram = QStringLiteral(TARNWICK_NATIVE_HOST);

QJsonObject objectOf(const QByteArray& frame)
{
    return QJsonDocument::fromJson(frame).object();
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    qh::crypto::randomBytes(std::span(reinterpret_cast<unsigned char*>(bytes.data()), std::size_t(size)));
    return bytes;
}

// A frame header announcing a payload of this many bytes.
QByteArray header(quint32 length)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char((length >> (8 * i)) & 0xff);
    }
    return bytes;
}

QByteArray numbered(int n)
{
    return compact({{QStringLiteral("id"), QStringLiteral("message-%1").arg(n)},
                    {QStringLiteral("type"), QStringLiteral("lookup")}});
}

QJsonObject notRunning(const QString& id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), QStringLiteral("error")},
            {QStringLiteral("error"),
             QJsonObject{{QStringLiteral("code"), QStringLiteral("not_running")},
                         {QStringLiteral("message"), QStringLiteral("Tarnwick Passwords isn't running.")}}}};
}

QJsonObject standaloneHandshakeAck(const QString& id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), QStringLiteral("handshake_ack")},
            {QStringLiteral("version"), 1},
            {QStringLiteral("host_version"), QStringLiteral("1.0.0")},
            {QStringLiteral("main_process_running"), false},
            {QStringLiteral("vault_unlocked"), false},
            {QStringLiteral("supported_operations"), QJsonArray{QStringLiteral("handshake")}},
            {QStringLiteral("negotiated_protocol_version"), 1},
            {QStringLiteral("active_account"), QJsonValue::Null}};
}

// LOCALAPPDATA for one host, and the data directory that both programs derive from it.
struct Home
{
    QTemporaryDir base;
    QString dataDir() const { return QDir::cleanPath(base.path() + QStringLiteral("/Tarnwick/Passwords")); }
};

// Just enough of the application to say what its bridge never would: the real token file, socket
// and handshake, then bytes of the test's choosing after the welcome.
class FakeApplication : public QObject
{
public:
    FakeApplication(const QString& dataDir, QByteArray afterWelcome)
        : dataDir(dataDir)
        , afterWelcome(std::move(afterWelcome))
        , token(randomBytes(32))
    {
        connect(&server, &QLocalServer::newConnection, this, &FakeApplication::accept);
    }

    ~FakeApplication() override
    {
        if (folder != nullptr) {
            folder->removeSocket();
        }
    }

    bool start()
    {
        const QString tokenPath = helperTokenPath(dataDir);
        if (!ensurePrivateDirectory(QFileInfo(tokenPath).absolutePath()) || !writePrivateFile(tokenPath, token)) {
            return false;
        }
        folder = std::make_unique<BridgeSocketFolder>(dataDir);
        const int listening = folder->listen();
        return listening >= 0 && server.listen(listening);
    }

    bool welcomed = false;

private:
    void accept()
    {
        socket = server.nextPendingConnection();
        connect(socket, &QLocalSocket::readyRead, this, &FakeApplication::read);
        read();
    }

    void read()
    {
        cutter.append(socket->readAll());
        QByteArray payload;
        while (cutter.next(payload) == FrameCutter::Cut::Frame) {
            const BridgeHandshake::Step step = handshake.step(token, payload);
            if (step.outcome == BridgeHandshake::Outcome::Reply) {
                socket->write(encodeFrame(step.reply));
            } else if (step.outcome == BridgeHandshake::Outcome::Proven) {
                socket->write(encodeFrame(BridgeHandshake::welcome()));
                socket->write(afterWelcome);
                welcomed = true;
            } else {
                socket->abort();
                return;
            }
        }
    }

    const QString dataDir;
    const QByteArray afterWelcome;
    const QByteArray token;
    std::unique_ptr<BridgeSocketFolder> folder;
    QLocalServer server;
    QLocalSocket* socket = nullptr; // a child of the server
    FrameCutter cutter;
    BridgeHandshake handshake;
};

// The application's real bridge over a recording sink.
struct RecordingBridge
{
    explicit RecordingBridge(const QString& dataDir)
        : server(sink, dataDir, hostProgram, BridgeServer::Options{std::chrono::milliseconds(60000), {}, {}})
    {}

    FakeBridgeSink sink;
    BridgeServer server;
};

} // namespace

class TestNativeHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void relaysThroughTheApplicationsBridge()
    {
        qh::test::ControllerDriver driver;
        qh::test::ScriptedBridgeUi ui;
        BridgeService service(driver.app(), ui);
        QVERIFY(driver.toUnlocked());
        QVERIFY(qh::test::serveVault(
            driver, {qh::test::SampleItem("item-forum", 0,
                                          qh::test::loginPayload("Forum", "robin", "forum password 2718",
                                                                 "https://forum.example.net"))}));
        Home home;
        BridgeServer bridge(service, home.dataDir(), hostProgram,
                            BridgeServer::Options{std::chrono::milliseconds(60000), {}, {}});
        QVERIFY(bridge.start());

        NativeHostProcess host(hostProgram, home.base.path());
        QVERIFY(host.start());
        // Both written at once, most likely before the welcome: they must still arrive in order.
        host.send(R"({"id":"11111111-2222-4333-8444-000000000001","type":"handshake","version":1})");
        host.send(compact({{QStringLiteral("id"), QStringLiteral("11111111-2222-4333-8444-000000000002")},
                           {QStringLiteral("type"), QStringLiteral("lookup")},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("url"), QStringLiteral("https://forum.example.net/login")}}));
        QVERIFY(host.waitForFrames(2));

        const QJsonObject ack = objectOf(host.frames[0]);
        QCOMPARE(ack.value("type").toString(), QStringLiteral("handshake_ack"));
        QCOMPARE(ack.value("main_process_running").toBool(), true);
        QCOMPARE(ack.value("vault_unlocked").toBool(), true);
        const QJsonObject found = objectOf(host.frames[1]);
        QCOMPARE(found.value("id").toString(), QStringLiteral("11111111-2222-4333-8444-000000000002"));
        QCOMPARE(found.value("type").toString(), QStringLiteral("lookup_result"));
        const QJsonArray items = found.value("items").toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].toObject().value("id").toString(), QStringLiteral("item-forum"));

        host.closeInput();
        QCOMPARE(host.waitForExit(), 0);
    }

    void keepsTheFirst64MessagesUntilTheWelcome()
    {
        Home home;
        RecordingBridge bridge(home.dataDir());
        QVERIFY(bridge.server.start());
        NativeHostProcess host(hostProgram, home.base.path());
        QVERIFY(host.start());

        // This thread doesn't run its event loop until everything is written, so the bridge can't
        // welcome the host before then. The filler behind the 65th message is more than the pipe and
        // one read hold: once it is all written, the host has read the 65th and handed it on.
        for (int n = 1; n <= 65; ++n) {
            host.send(numbered(n));
        }
        for (int filler = 0; filler < 4; ++filler) {
            host.send(compact({{QStringLiteral("id"), QStringLiteral("filler")},
                               {QStringLiteral("pad"), QString(60000, QLatin1Char('x'))}}));
        }
        while (host.process.bytesToWrite() > 0) {
            QVERIFY(host.process.waitForBytesWritten(30000));
        }
        QVERIFY(bridge.sink.opened.isEmpty());

        // The last of the filler may still be read after the welcome and then be relayed.
        const auto relayed = [&](const QByteArray& message) {
            return std::any_of(bridge.sink.messages.begin(), bridge.sink.messages.end(),
                               [&](const auto& received) { return received.second == message; });
        };
        QVERIFY(QTest::qWaitFor([&] { return bridge.sink.messages.size() >= 64; }, 30000));
        host.send(numbered(66));
        QVERIFY(QTest::qWaitFor([&] { return relayed(numbered(66)); }, 30000));
        QCOMPARE(bridge.sink.opened, QList<int>{1});
        for (int n = 1; n <= 64; ++n) {
            QCOMPARE(bridge.sink.messages[n - 1].second, numbered(n));
        }
        QVERIFY(!relayed(numbered(65)));
        QCOMPARE(host.process.state(), QProcess::Running);
    }

    void answersLocallyWithoutTheApplication_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QJsonObject>("answer"); // empty: none

        QTest::newRow("handshake") << QByteArray(R"({"id":"r1","type":"handshake","version":1})")
                                   << standaloneHandshakeAck(QStringLiteral("r1"));
        QTest::newRow("vault state query")
            << QByteArray(R"({"id":"r2","type":"vault_state","action":"query","version":1})")
            << QJsonObject{{QStringLiteral("id"), QStringLiteral("r2")},
                           {QStringLiteral("type"), QStringLiteral("vault_state_result")},
                           {QStringLiteral("vault_unlocked"), false},
                           {QStringLiteral("main_process_running"), false},
                           {QStringLiteral("active_account"), QJsonValue::Null}};
        QTest::newRow("vault state unlock")
            << QByteArray(R"({"id":"r3","type":"vault_state","action":"unlock","version":1})")
            << notRunning(QStringLiteral("r3"));
        QTest::newRow("look-up") << QByteArray(R"({"id":"r4","type":"lookup"})") << notRunning(QStringLiteral("r4"));
        QTest::newRow("numeric id") << QByteArray(R"({"id":4,"type":"handshake"})") << QJsonObject();
        QTest::newRow("no id") << QByteArray(R"({"type":"vault_state","action":"query"})") << QJsonObject();
        QTest::newRow("not JSON") << QByteArray("handshake") << QJsonObject();
    }

    void answersLocallyWithoutTheApplication()
    {
        QFETCH(QByteArray, request);
        QFETCH(QJsonObject, answer);

        Home home;
        NativeHostProcess host(hostProgram, home.base.path());
        QVERIFY(host.start());
        host.send(request);
        // Answered behind the request's own answer, if any, so that "none" can be seen.
        host.send(R"({"id":"last","type":"list_recent"})");
        const qsizetype expected = answer.isEmpty() ? 1 : 2;
        QVERIFY(host.waitForFrames(expected));
        if (!answer.isEmpty()) {
            QCOMPARE(objectOf(host.frames[0]), answer);
            QVERIFY(!host.frames[0].contains('\n')); // compact
        }
        QCOMPARE(objectOf(host.frames[expected - 1]), notRunning(QStringLiteral("last")));
        // Stdin stays open: the host ends by itself.
        QCOMPARE(host.waitForExit(), 0);
        QCOMPARE(host.frames.size(), expected);
    }

    void wrongTokenFallsBack()
    {
        Home home;
        RecordingBridge bridge(home.dataDir());
        QVERIFY(bridge.server.start());
        QVERIFY(writePrivateFile(helperTokenPath(home.dataDir()), randomBytes(32)));

        NativeHostProcess host(hostProgram, home.base.path());
        QVERIFY(host.start());
        host.send(R"({"id":"h","type":"handshake","version":1})");
        QVERIFY(host.waitForFrames(1));
        QCOMPARE(objectOf(host.frames[0]), standaloneHandshakeAck(QStringLiteral("h")));
        QCOMPARE(host.waitForExit(), 0);
        QVERIFY(bridge.sink.opened.isEmpty());
        QVERIFY(bridge.sink.messages.isEmpty());
    }

    void frameLimitOnStandardInput_data()
    {
        QTest::addColumn<quint32>("announced");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("at the limit") << quint32(maxFramePayload) << 0;
        QTest::newRow("one byte over") << quint32(maxFramePayload + 1) << 2;
    }

    void frameLimitOnStandardInput()
    {
        QFETCH(quint32, announced);
        QFETCH(int, exitCode);

        Home home;
        NativeHostProcess host(hostProgram, home.base.path());
        QVERIFY(host.start());
        host.sendRaw(header(announced));
        if (announced <= maxFramePayload) {
            const QByteArray start = "{\"id\":\"big\",\"type\":\"lookup\",\"pad\":\"";
            host.sendRaw(start + QByteArray(qsizetype(announced) - start.size() - 2, 'x') + "\"}");
        }
        QCOMPARE(host.waitForExit(), exitCode);
        QCOMPARE(host.frames.size(), exitCode == 0 ? 1 : 0);
    }

    void overLongFrameFromTheApplication()
    {
        Home home;
        FakeApplication application(home.dataDir(), header(maxFramePayload + 1));
        QVERIFY(application.start());
        NativeHostProcess host(hostProgram, home.base.path());
        QVERIFY(host.start());
        QCOMPARE(host.waitForExit(), 2);
        QVERIFY(application.welcomed);
        QVERIFY(host.frames.isEmpty());
    }

    void endsWhenEitherSideEnds_data()
    {
        QTest::addColumn<bool>("applicationStops");

        QTest::newRow("end of input") << false;
        QTest::newRow("the application closes the socket") << true;
    }

    void endsWhenEitherSideEnds()
    {
        QFETCH(bool, applicationStops);

        Home home;
        RecordingBridge bridge(home.dataDir());
        QVERIFY(bridge.server.start());
        NativeHostProcess host(hostProgram, home.base.path());
        QVERIFY(host.start());
        QVERIFY(QTest::qWaitFor([&] { return !bridge.sink.opened.isEmpty(); }, 30000));
        if (applicationStops) {
            bridge.server.stop();
        } else {
            host.closeInput();
        }
        QCOMPARE(host.waitForExit(), 0);
        QVERIFY(host.frames.isEmpty());
    }

    // A browser may write its last message and close its end at once.
    void lastMessageBeforeEndOfInput_data()
    {
        QTest::addColumn<bool>("applicationRunning");
        QTest::addColumn<bool>("waitForWelcome");

        QTest::newRow("relaying") << true << true;
        QTest::newRow("before the welcome") << true << false;
        QTest::newRow("application not running") << false << false;
    }

    void lastMessageBeforeEndOfInput()
    {
        QFETCH(bool, applicationRunning);
        QFETCH(bool, waitForWelcome);

        Home home;
        RecordingBridge bridge(home.dataDir());
        if (applicationRunning) {
            QVERIFY(bridge.server.start());
        }
        NativeHostProcess host(hostProgram, home.base.path());
        QVERIFY(host.start());
        if (waitForWelcome) {
            QVERIFY(QTest::qWaitFor([&] { return !bridge.sink.opened.isEmpty(); }, 30000));
        }
        const QByteArray request = R"({"id":"final","type":"handshake","version":1})";
        host.send(request);
        host.closeInput();
        QCOMPARE(host.waitForExit(), 0);
        if (applicationRunning) {
            QTRY_COMPARE(bridge.sink.messages.size(), 1);
            QCOMPARE(bridge.sink.messages[0].second, request);
            QVERIFY(host.frames.isEmpty());
        } else {
            QCOMPARE(host.frames.size(), 1);
            QCOMPARE(objectOf(host.frames[0]), standaloneHandshakeAck(QStringLiteral("final")));
        }
    }
};

QTEST_GUILESS_MAIN(TestNativeHost)
#include "tst_native_host.moc"
