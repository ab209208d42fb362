#include "bridge-common/bridge_pipe.h"
#include "client/bridge/bridge_server.h"
#include "support/fake_bridge_sink.h"
#include "crypto/initialize.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using qh::client::BridgeServer;

namespace {

const QString peerProgram = QStringLiteral(TARNWICK_BRIDGE_PEER_PROGRAM);
const QString signTool = QStringLiteral(TARNWICK_SIGN_TOOL);

// What the tool printed; nothing when it failed.
std::optional<QByteArray> runSignTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(signTool, arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning() << "tarnwick-sign" << arguments << "failed:" << tool.readAllStandardError();
        return std::nullopt;
    }
    return tool.readAllStandardOutput().trimmed();
}

bool copyExecutable(const QString& from, const QString& to)
{
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// A real second process at the other end: the server reads who it is from the kernel.
class TestBridgeHelperProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void admitsOnlyTheInstalledHelper_data()
    {
        QTest::addColumn<bool>("fromInstallFolder");
        QTest::addColumn<bool>("applicationSigned");
        QTest::addColumn<QString>("helperSignature");
        QTest::addColumn<bool>("welcomed");

        QTest::newRow("not at the expected path") << false << false << "none" << false;
        QTest::newRow("at the expected path") << true << false << "none" << true;
        QTest::newRow("signed build, helper signed") << true << true << "release" << true;
        QTest::newRow("signed build, helper unsigned") << true << true << "none" << false;
        QTest::newRow("signed build, helper signed by an unknown key") << true << true << "stranger" << false;
        QTest::newRow("signed build, helper signed by another signer") << true << true << "other" << false;
        QTest::newRow("signed build, helper changed after signing") << true << true << "changed" << false;
    }

    void admitsOnlyTheInstalledHelper()
    {
        QFETCH(bool, fromInstallFolder);
        QFETCH(bool, applicationSigned);
        QFETCH(QString, helperSignature);
        QFETCH(bool, welcomed);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString install = root.filePath(QStringLiteral("install"));
        QVERIFY(QDir().mkpath(install));
        const QString application = install + QStringLiteral("/TarnwickPasswords");
        const QString helper = install + QStringLiteral("/quillhaven-native-host");
        QVERIFY(copyExecutable(peerProgram, application));
        QVERIFY(copyExecutable(peerProgram, helper));

        const QString releaseKey = root.filePath(QStringLiteral("release.key"));
        const QString otherKey = root.filePath(QStringLiteral("other.key"));
        const QString strangerKey = root.filePath(QStringLiteral("stranger.key"));
        const QByteArray releasePublic =
            QByteArray::fromBase64(runSignTool({QStringLiteral("keygen"), releaseKey}).value_or(QByteArray()));
        const QByteArray otherPublic =
            QByteArray::fromBase64(runSignTool({QStringLiteral("keygen"), otherKey}).value_or(QByteArray()));
        QVERIFY(runSignTool({QStringLiteral("keygen"), strangerKey}));
        QCOMPARE(releasePublic.size(), 32);
        const QString release = QStringLiteral("Tarnwick LLC");

        if (applicationSigned) {
            QVERIFY(runSignTool({QStringLiteral("sign"), releaseKey, release, application}));
        }
        if (helperSignature == QLatin1String("release") || helperSignature == QLatin1String("changed")) {
            QVERIFY(runSignTool({QStringLiteral("sign"), releaseKey, release, helper}));
        } else if (helperSignature == QLatin1String("stranger")) {
            QVERIFY(runSignTool({QStringLiteral("sign"), strangerKey, release, helper}));
        } else if (helperSignature == QLatin1String("other")) {
            QVERIFY(runSignTool({QStringLiteral("sign"), otherKey, QStringLiteral("Someone Else"), helper}));
        }
        if (helperSignature == QLatin1String("changed")) {
            QFile file(helper);
            QVERIFY(file.open(QIODevice::Append));
            file.write("tail");
        }

        FakeBridgeSink sink;
        const QString dataDir = root.filePath(QStringLiteral("data"));
        BridgeServer::Options options;
        options.ownExecutable = application;
        options.trustList = {{release, releasePublic}, {QStringLiteral("Someone Else"), otherPublic}};
        BridgeServer server(sink, dataDir, helper, options);
        QVERIFY(server.start());
        QCOMPARE(server.requiresSignedHelper(), applicationSigned);

        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedChannels);
        peer.start(fromInstallFolder ? helper : peerProgram, {dataDir});
        QVERIFY(peer.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return peer.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(peer.exitCode(), welcomed ? 0 : 1);
        QCOMPARE(sink.opened.size(), welcomed ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestBridgeHelperProcess)
#include "tst_bridge_helper_process.moc"
