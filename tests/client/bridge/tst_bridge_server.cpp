#include "bridge-common/bridge_pipe.h"
#include "bridge-common/handshake_proof.h"
#include "bridge-common/private_file.h"
#include "client/bridge/bridge_server.h"
#include "crypto/initialize.h"
#include "crypto/random.h"
#include "support/bridge_peer.h"
#include "support/fake_bridge_sink.h"
#include "support/memory_search.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sodium.h>
#include <vector>

using qh::client::BridgeServer;
using qh::test::BridgePeer;

namespace {

QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, '\0');
    qh::crypto::randomBytes(std::span(reinterpret_cast<unsigned char*>(bytes.data()), std::size_t(count)));
    return bytes;
}

QByteArray proofMessage(const QByteArray& proof)
{
    QJsonObject message;
    message.insert(QStringLiteral("type"), QStringLiteral("hello_proof"));
    message.insert(QStringLiteral("proof"), QString::fromLatin1(proof.toBase64()));
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// A server in a fresh data directory that admits this test program as its helper.
struct Bridge
{
    explicit Bridge(std::chrono::milliseconds deadline = std::chrono::milliseconds(60000),
                    QString helper = QCoreApplication::applicationFilePath())
        : dataDir(dir.filePath(QStringLiteral("data")))
        , server(sink, dataDir, std::move(helper), BridgeServer::Options{deadline, {}, {}})
    {}

    QByteArray token() const
    {
        const auto bytes = qh::client::readPrivateFile(qh::client::helperTokenPath(dataDir), 64);
        return bytes ? *bytes : QByteArray();
    }

    std::unique_ptr<BridgePeer> connectPeer() const { return std::make_unique<BridgePeer>(dataDir); }

    QTemporaryDir dir;
    QString dataDir;
    FakeBridgeSink sink;
    BridgeServer server;
};

} // namespace

class TestBridgeServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void welcomedPeerTalksToTheSink()
    {
        Bridge bridge;
        QVERIFY(bridge.server.start());
        QVERIFY(!bridge.server.requiresSignedHelper());
        bridge.sink.echo = true;
        const auto peer = bridge.connectPeer();
        QVERIFY(peer->handshake(bridge.token()));
        QCOMPARE(bridge.sink.opened, QList<int>{1});

        peer->send(R"({"type":"ping"})");
        QVERIFY(peer->waitForFrames(3));
        QCOMPARE(peer->frames[2], QByteArray(R"({"type":"ping"})"));
        QCOMPARE(bridge.sink.messages.size(), 1);
        QCOMPARE(bridge.sink.messages[0].first, 1);

        peer->socket.disconnectFromServer();
        QTRY_COMPARE(bridge.sink.closed, QList<int>{1});
    }

    void badHandshakeStepAborts_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("31-byte nonce") << "short nonce";
        QTest::newRow("33-byte nonce") << "long nonce";
        QTest::newRow("second hello") << "second hello";
        QTest::newRow("proof before hello") << "proof first";
        QTest::newRow("wrong proof") << "wrong proof";
        QTest::newRow("31-byte proof") << "short proof";
        QTest::newRow("our own proof sent back") << "reflected proof";
        QTest::newRow("unknown type") << "unknown type";
        QTest::newRow("not JSON") << "not json";
        QTest::newRow("oversized first frame") << "oversized";
    }

    void badHandshakeStepAborts()
    {
        QFETCH(QString, script);
        Bridge bridge;
        QVERIFY(bridge.server.start());
        const QByteArray token = bridge.token();
        const auto peer = bridge.connectPeer();
        const QByteArray nonce = randomBytes(32);
        const auto helloAcknowledged = [&] {
            peer->send(BridgePeer::hello(nonce));
            return peer->waitForFrames(1);
        };
        const auto mainNonce = [&] {
            return QByteArray::fromBase64(
                QJsonDocument::fromJson(peer->frames[0]).object().value(QLatin1String("nonce")).toString().toLatin1());
        };

        if (script == QLatin1String("short nonce")) {
            peer->send(BridgePeer::hello(randomBytes(31)));
        } else if (script == QLatin1String("long nonce")) {
            peer->send(BridgePeer::hello(randomBytes(33)));
        } else if (script == QLatin1String("second hello")) {
            QVERIFY(helloAcknowledged());
            peer->send(BridgePeer::hello(nonce));
        } else if (script == QLatin1String("proof first")) {
            peer->send(proofMessage(randomBytes(32)));
        } else if (script == QLatin1String("wrong proof")) {
            QVERIFY(helloAcknowledged());
            peer->send(proofMessage(randomBytes(32)));
        } else if (script == QLatin1String("short proof")) {
            QVERIFY(helloAcknowledged());
            peer->send(proofMessage(qh::client::handshakeProof(token, "helper", nonce, mainNonce()).left(31)));
        } else if (script == QLatin1String("reflected proof")) {
            QVERIFY(helloAcknowledged());
            peer->send(proofMessage(qh::client::handshakeProof(token, "main", nonce, mainNonce())));
        } else if (script == QLatin1String("unknown type")) {
            peer->send(R"({"type":"welcome"})");
        } else if (script == QLatin1String("not json")) {
            peer->send("hello");
        } else if (script == QLatin1String("oversized")) {
            peer->sendRaw(QByteArray("\x01\x00\x10\x00", 4));
        }
        QVERIFY(peer->waitForClose());
        QVERIFY(bridge.sink.opened.isEmpty());
        QVERIFY(bridge.sink.closed.isEmpty());
    }

    void framesReachTheSinkWhole_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QList<QByteArray>>("messages");
        const QByteArray one = qh::client::encodeFrame(R"({"n":1})");
        const QByteArray two = qh::client::encodeFrame(R"({"n":2})");
        QTest::newRow("two frames in one write")
            << QList<QByteArray>{one + two} << QList<QByteArray>{R"({"n":1})", R"({"n":2})"};
        QTest::newRow("one frame over three writes")
            << QList<QByteArray>{one.left(3), one.mid(3, 4), one.mid(7)} << QList<QByteArray>{R"({"n":1})"};
        QTest::newRow("1,048,576 bytes") << QList<QByteArray>{qh::client::encodeFrame(QByteArray(1048576, 'a'))}
                                         << QList<QByteArray>{QByteArray(1048576, 'a')};
    }

    void framesReachTheSinkWhole()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QList<QByteArray>, messages);
        Bridge bridge;
        QVERIFY(bridge.server.start());
        const auto peer = bridge.connectPeer();
        QVERIFY(peer->handshake(bridge.token()));
        for (const QByteArray& piece : writes) {
            peer->sendRaw(piece);
            QTest::qWait(20);
        }
        QTRY_COMPARE(bridge.sink.messages.size(), messages.size());
        for (qsizetype i = 0; i < messages.size(); ++i) {
            QCOMPARE(bridge.sink.messages[i].second, messages[i]);
        }
        QVERIFY(!peer->closed);
    }

    void overlongFrameEndsAWelcomedPeer()
    {
        Bridge bridge;
        QVERIFY(bridge.server.start());
        const auto peer = bridge.connectPeer();
        QVERIFY(peer->handshake(bridge.token()));
        peer->sendRaw(QByteArray("\x01\x00\x10\x00", 4) + QByteArray(1024, 's'));
        QVERIFY(peer->waitForClose());
        QVERIFY(bridge.sink.messages.isEmpty());
        QCOMPARE(bridge.sink.closed, QList<int>{1});
    }

    void deadlineEndsOnlyUnprovenPeers_data()
    {
        QTest::addColumn<bool>("sendsHello");
        QTest::newRow("silent") << false;
        QTest::newRow("stops after hello") << true;
    }

    void deadlineEndsOnlyUnprovenPeers()
    {
        QFETCH(bool, sendsHello);
        Bridge bridge(std::chrono::milliseconds(100));
        QVERIFY(bridge.server.start());
        bridge.sink.echo = true;
        const auto welcomed = bridge.connectPeer();
        QVERIFY(welcomed->handshake(bridge.token()));
        // Its deadline falls before the late peer's, so once the late one is gone it has passed.
        const auto late = bridge.connectPeer();
        if (sendsHello) {
            late->send(BridgePeer::hello(randomBytes(32)));
        }
        QVERIFY(late->waitForClose());
        QVERIFY(!welcomed->closed);
        welcomed->send(R"({"still":"here"})");
        QVERIFY(welcomed->waitForFrames(3));
        QVERIFY(bridge.sink.closed.isEmpty());
    }

    void seventeenthPeerRefused()
    {
        Bridge bridge;
        QVERIFY(bridge.server.start());
        const QByteArray token = bridge.token();
        std::vector<std::unique_ptr<BridgePeer>> peers;
        for (int i = 0; i < BridgeServer::maxPeers; ++i) {
            peers.push_back(bridge.connectPeer());
            // Half of them welcomed, half still in the handshake: both count.
            if (i % 2 == 0) {
                QVERIFY(peers.back()->handshake(token));
            } else {
                peers.back()->send(BridgePeer::hello(randomBytes(32)));
                QVERIFY(peers.back()->waitForFrames(1));
            }
        }
        const auto refused = bridge.connectPeer();
        QVERIFY(refused->waitForClose());

        peers.front()->socket.disconnectFromServer();
        QTRY_COMPARE(bridge.sink.closed, QList<int>{1});
        const auto newcomer = bridge.connectPeer();
        QVERIFY(newcomer->handshake(token));
        for (const auto& peer : peers) {
            QVERIFY(peer.get() == peers.front().get() || !peer->closed);
        }
    }

    void otherProgramsAreRefusedBeforeTheyAreRead_data()
    {
        QTest::addColumn<QString>("helperPath");
        QTest::newRow("another program") << "/bin/sh";
        QTest::newRow("missing helper") << "/nonexistent/quillhaven-native-host";
    }

    void otherProgramsAreRefusedBeforeTheyAreRead()
    {
        QFETCH(QString, helperPath);
        Bridge bridge(std::chrono::milliseconds(60000), helperPath);
        QVERIFY(bridge.server.start());
        const auto peer = bridge.connectPeer();
        peer->send(BridgePeer::hello(randomBytes(32)));
        QVERIFY(peer->waitForClose());
        QVERIFY(peer->frames.isEmpty());
        QVERIFY(bridge.sink.opened.isEmpty());
    }

    void stopEndsConnectionsAndToken()
    {
        Bridge bridge;
        QVERIFY(bridge.server.start());
        const QString tokenPath = qh::client::helperTokenPath(bridge.dataDir);
        const auto welcomed = bridge.connectPeer();
        QVERIFY(welcomed->handshake(bridge.token()));
        const auto pending = bridge.connectPeer();
        pending->send(BridgePeer::hello(randomBytes(32)));
        QVERIFY(pending->waitForFrames(1));

        bridge.server.stop();
        QVERIFY(!QFileInfo::exists(tokenPath));
        QVERIFY(!bridge.server.listening());
        QVERIFY(welcomed->waitForClose());
        QVERIFY(pending->waitForClose());
        QCOMPARE(bridge.sink.closed, QList<int>{1});
        QVERIFY(!QFileInfo::exists(qh::client::bridgeSocketPath(bridge.dataDir)));
    }

    void stopLeavesNoCopyOfTheToken()
    {
        Bridge bridge;
        QVERIFY(bridge.server.start());
        auto read = qh::client::readPrivateFile(qh::client::helperTokenPath(bridge.dataDir), 64);
        QVERIFY(read && read->size() == 32);
        const qh::test::MaskedSecret token =
            qh::test::MaskedSecret::of(std::span(reinterpret_cast<const unsigned char*>(read->constData()), 32));
        sodium_memzero(read->data(), std::size_t(read->size()));
        QVERIFY2(!qh::test::findCopies(token).none(), "the running server should hold the token");
        bridge.server.stop();
        QVERIFY(qh::test::findCopies(token).none());
    }

    void startReplacesAStaleToken()
    {
        Bridge bridge;
        const QString tokenPath = qh::client::helperTokenPath(bridge.dataDir);
        QVERIFY(QDir().mkpath(QFileInfo(tokenPath).absolutePath()));
        const QByteArray stale(32, 's');
        QFile file(tokenPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stale);
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

        QVERIFY(bridge.server.start());
        const QByteArray first = bridge.token();
        QCOMPARE(first.size(), 32);
        QVERIFY(first != stale);
        QCOMPARE(QFileInfo(tokenPath).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
        QCOMPARE(QFileInfo(QFileInfo(tokenPath).absolutePath()).permissions() & QFile::ExeOther,
                 QFileDevice::Permissions());
        // A helper holding the old token can't get in.
        const auto peer = bridge.connectPeer();
        QVERIFY(!peer->handshake(stale));

        bridge.server.stop();
        QVERIFY(bridge.server.start());
        QVERIFY(bridge.token() != first);
    }

    // A socket address holds 107 bytes; the pipe name alone takes 58 of them.
    void deepDataDirectory()
    {
        QTemporaryDir dir;
        const QString dataDir = dir.filePath(QString(100, QLatin1Char('d')) + QStringLiteral("/Tarnwick/Passwords"));
        QVERIFY(qh::client::bridgeSocketPath(dataDir).toUtf8().size() > 107);
        FakeBridgeSink sink;
        BridgeServer server(sink, dataDir, QCoreApplication::applicationFilePath());
        QVERIFY(server.start());
        BridgePeer peer(dataDir);
        QVERIFY(peer.handshake(qh::client::readPrivateFile(qh::client::helperTokenPath(dataDir), 64).value()));
    }

    void startFailsWithoutTokenOrSocket_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("data directory is a file") << "file";
        QTest::newRow("socket name taken by a folder") << "taken";
    }

    void startFailsWithoutTokenOrSocket()
    {
        QFETCH(QString, failure);
        QTemporaryDir dir;
        QString dataDir = dir.filePath(QStringLiteral("data"));
        if (failure == QLatin1String("file")) {
            QFile file(dataDir);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(qh::client::bridgeSocketPath(dataDir)));
        }
        FakeBridgeSink sink;
        BridgeServer server(sink, dataDir, QCoreApplication::applicationFilePath());
        QVERIFY(!server.start());
        QVERIFY(!server.listening());
        QVERIFY(!QFileInfo::exists(qh::client::helperTokenPath(dataDir)));
    }
};

QTEST_GUILESS_MAIN(TestBridgeServer)
#include "tst_bridge_server.moc"
