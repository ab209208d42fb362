#include "bridge-common/bridge_pipe.h"
#include "bridge-common/handshake_proof.h"
#include "crypto/initialize.h"

#include <QRegularExpression>
#include <QTest>

class TestBridgePipe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    // Both programs derive the name on their own; any spelling of the folder must meet.
    void sameNameForEverySpelling_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("plain") << "/home/ann/Tarnwick/Passwords";
        QTest::newRow("backslashes") << "\\home\\ann\\Tarnwick\\Passwords";
        QTest::newRow("mixed separators") << "/home\\ann/Tarnwick\\Passwords";
        QTest::newRow("doubled separators") << "//home///ann/Tarnwick//Passwords";
        QTest::newRow("letter case") << "/HOME/Ann/tarnwick/PASSWORDS";
        QTest::newRow("dot element") << "/home/./ann/Tarnwick/./Passwords";
        QTest::newRow("dot-dot pair") << "/home/ann/Other/../Tarnwick/Passwords";
        QTest::newRow("dot-dot after root") << "/../home/ann/Tarnwick/Passwords";
    }

    void sameNameForEverySpelling()
    {
        QFETCH(QString, spelling);
        // Computed apart from the code: SHA-256 of "/home/ann/tarnwick/passwords", first 16 bytes.
        QCOMPARE(qh::client::bridgePipeName(spelling),
                 QStringLiteral("tarnwick-passwords-bridge-75e5d496b495e8927b2758e8d982c5ef"));
    }

    void otherFoldersGetOtherNames_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("another folder") << "/home/bob/Tarnwick/Passwords";
        QTest::newRow("parent") << "/home/ann/Tarnwick/Passwords/..";
        QTest::newRow("relative") << "home/ann/Tarnwick/Passwords";
    }

    void otherFoldersGetOtherNames()
    {
        QFETCH(QString, folder);
        const QString name = qh::client::bridgePipeName(folder);
        QVERIFY(QRegularExpression(QStringLiteral("^tarnwick-passwords-bridge-[0-9a-f]{32}$")).match(name).hasMatch());
        QVERIFY(name != qh::client::bridgePipeName(QStringLiteral("/home/ann/Tarnwick/Passwords")));
    }

    void normalisationMatchesLexicalRules_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::newRow("trailing dot keeps the separator") << "/a/b/."
                                                          << "/a/b/";
        QTest::newRow("trailing dot-dot pair keeps the separator") << "/a/b/c/.."
                                                                   << "/a/b/";
        QTest::newRow("dot-dot as last element drops the separator") << "../../"
                                                                     << "../..";
        QTest::newRow("everything cancels") << "a/.."
                                            << ".";
        QTest::newRow("empty") << ""
                               << ".";
        QTest::newRow("root only") << "/.."
                                   << "/";
    }

    void normalisationMatchesLexicalRules()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QCOMPARE(qh::client::bridgePipeName(left), qh::client::bridgePipeName(right));
    }

    // Known answers computed with another BLAKE2b implementation: the native host must agree
    // byte for byte on the length-prefixed layout.
    void proofKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<QByteArray>("expectedHex");
        QTest::newRow("main") << QByteArray("main")
                              << QByteArray("8ccc8927b8bad5e28db718e1587b965270746ceacf43af46edff2e26ecda1b23");
        QTest::newRow("helper") << QByteArray("helper")
                                << QByteArray("7f32ee2bcdab0f164cf4daf82b6dce0876cb6eedc573e3b58b7bd0ffee0140e8");
    }

    void proofKnownAnswers()
    {
        QFETCH(QByteArray, label);
        QFETCH(QByteArray, expectedHex);
        QByteArray token;
        QByteArray helperNonce;
        QByteArray mainNonce;
        for (int i = 0; i < 32; ++i) {
            token.append(char(i));
            helperNonce.append(char(0xa0 + i % 16));
            mainNonce.append(char(i * 7 % 256));
        }
        QCOMPARE(qh::client::handshakeProof(token, label, helperNonce, mainNonce).toHex(), expectedHex);
    }
};

QTEST_APPLESS_MAIN(TestBridgePipe)
#include "tst_bridge_pipe.moc"
