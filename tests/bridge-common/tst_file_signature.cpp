#include "bridge-common/file_signature.h"
#include "crypto/initialize.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

using qh::client::SignatureCheck;
using qh::client::TrustList;

namespace {

struct KeyPair
{
    QByteArray publicKey;
    QByteArray secretKey;
};

KeyPair makeKeyPair()
{
    KeyPair pair{QByteArray(crypto_sign_PUBLICKEYBYTES, '\0'), QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                        reinterpret_cast<unsigned char*>(pair.secretKey.data()));
    return pair;
}

void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), contents.size());
}

} // namespace

class TestFileSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void outcomes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("trusted");
        // An untrusted signature still names its signer; only trusted and signerMatches together pass.
        QTest::addColumn<bool>("signerMatches");
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("message");

        QTest::newRow("signed by the expected signer") << "release" << true << true << "Tarnwick LLC"
                                                       << "";
        QTest::newRow("missing file") << "missing" << false << false << ""
                                      << "The file doesn't exist.";
        QTest::newRow("a folder") << "folder" << false << false << ""
                                  << "The file doesn't exist.";
        QTest::newRow("unsigned") << "unsigned" << false << false << ""
                                  << "The file isn't signed.";
        QTest::newRow("signature file garbled") << "garbled" << false << false << ""
                                                << "The file isn't signed.";
        QTest::newRow("changed after signing") << "changed" << false << true << "Tarnwick LLC"
                                               << "The file was changed after it was signed.";
        QTest::newRow("signature from another file") << "swapped" << false << true << "Tarnwick LLC"
                                                     << "The file was changed after it was signed.";
        QTest::newRow("unknown key") << "unknown key" << false << true << "Tarnwick LLC"
                                     << "The file's signature doesn't chain to a trusted certificate authority.";
        QTest::newRow("trusted, another signer") << "other signer" << true << false << "Someone Else"
                                                 << "The file is signed by someone other than Tarnwick LLC.";
        // The name in the signature is only a claim; the trust list says whose key it is.
        QTest::newRow("another signer's key, our name") << "borrowed name" << true << false << "Someone Else"
                                                        << "The file is signed by someone other than Tarnwick LLC.";
    }

    void outcomes()
    {
        QFETCH(QString, setup);
        QFETCH(bool, trusted);
        QFETCH(bool, signerMatches);
        QFETCH(QString, signer);
        QFETCH(QString, message);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const KeyPair release = makeKeyPair();
        const KeyPair other = makeKeyPair();
        const KeyPair stranger = makeKeyPair();
        const TrustList trustList{{QStringLiteral("Tarnwick LLC"), release.publicKey},
                                  {QStringLiteral("Someone Else"), other.publicKey}};
        const QString path = dir.filePath(QStringLiteral("quillhaven-native-host"));
        writeFile(path, QByteArrayLiteral("\x7f"
                                          "ELF program bytes"));

        if (setup == QLatin1String("release") || setup == QLatin1String("changed")) {
            QVERIFY(qh::client::signFile(path, QStringLiteral("Tarnwick LLC"), release.secretKey));
        }
        if (setup == QLatin1String("changed")) {
            writeFile(path, QByteArrayLiteral("\x7f"
                                              "ELF program bytEs"));
        } else if (setup == QLatin1String("missing")) {
            QVERIFY(QFile::remove(path));
        } else if (setup == QLatin1String("folder")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("quillhaven-native-host")));
        } else if (setup == QLatin1String("garbled")) {
            writeFile(path + QStringLiteral(".sig"),
                      QByteArrayLiteral("{\"signer\":\"Tarnwick LLC\",\"key\":\"AA==\"}"));
        } else if (setup == QLatin1String("swapped")) {
            const QString decoy = dir.filePath(QStringLiteral("decoy"));
            writeFile(decoy, QByteArrayLiteral("something else"));
            QVERIFY(qh::client::signFile(decoy, QStringLiteral("Tarnwick LLC"), release.secretKey));
            QVERIFY(QFile::copy(decoy + QStringLiteral(".sig"), path + QStringLiteral(".sig")));
        } else if (setup == QLatin1String("unknown key")) {
            QVERIFY(qh::client::signFile(path, QStringLiteral("Tarnwick LLC"), stranger.secretKey));
        } else if (setup == QLatin1String("other signer")) {
            QVERIFY(qh::client::signFile(path, QStringLiteral("Someone Else"), other.secretKey));
        } else if (setup == QLatin1String("borrowed name")) {
            QVERIFY(qh::client::signFile(path, QStringLiteral("Tarnwick LLC"), other.secretKey));
        }

        const SignatureCheck check =
            qh::client::verifyFileSignature(path, QStringLiteral("Tarnwick LLC"), false, trustList);
        QCOMPARE(check.message, message);
        QCOMPARE(check.signer, signer);
        QCOMPARE(check.trusted, trusted);
        QCOMPARE(check.signerMatches, signerMatches);
    }

    void noExpectedSignerNeverMatches()
    {
        QTemporaryDir dir;
        const KeyPair release = makeKeyPair();
        const QString path = dir.filePath(QStringLiteral("file"));
        writeFile(path, QByteArrayLiteral("bytes"));
        QVERIFY(qh::client::signFile(path, QString(), release.secretKey));
        const SignatureCheck check =
            qh::client::verifyFileSignature(path, QString(), false, TrustList{{QString(), release.publicKey}});
        QVERIFY(check.trusted);
        QVERIFY(!check.signerMatches);
    }
};

QTEST_APPLESS_MAIN(TestFileSignature)
#include "tst_file_signature.moc"
