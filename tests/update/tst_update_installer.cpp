#include "support/update_publisher.h"
#include "update/update_installer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace qh::update;
using Signer = qh::test::UpdatePublisher::Signer;

namespace {

const QString hint =
    QStringLiteral(" It won't be installed. You can download Tarnwick Passwords from tarnwick.app instead.");

struct Launched
{
    QString program;
    QStringList arguments;
};

} // namespace

class TestUpdateInstaller : public QObject
{
    Q_OBJECT

private slots:
    void checksBeforeLaunching_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason"); // empty: launched
        QTest::newRow("signed by the release key") << "release"
                                                   << "";
        QTest::newRow("missing") << "missing"
                                 << "The installer is missing. Download it again.";
        QTest::newRow("changed since the download")
            << "tampered"
            << "The installer doesn't match the update feed, so it won't be installed. Download it again.";
        QTest::newRow("no expected digest")
            << "no digest"
            << "The installer doesn't match the update feed, so it won't be installed. Download it again.";
        QTest::newRow("signed by another publisher") << "other publisher"
                                                     << "The file is signed by someone other than Tarnwick LLC." + hint;
        QTest::newRow("signed by an unknown key")
            << "stranger"
            << "The file's signature doesn't chain to a trusted certificate authority." + hint;
        QTest::newRow("unsigned") << "unsigned"
                                  << "The file isn't signed." + hint;
        // The feed's digest matches, yet the signature was made over other bytes.
        QTest::newRow("signature of other bytes") << "re-signed"
                                                  << "The file was changed after it was signed." + hint;
        QTest::newRow("the installer can't start") << "launch fails"
                                                   << "The package installer couldn't be started.";
    }

    void checksBeforeLaunching()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        qh::test::UpdatePublisher publisher;
        const QString name = QStringLiteral("tarnwick-passwords_1.0.1_amd64.deb");
        const QString path = QDir(publisher.folder()).filePath(name);
        const QByteArray contents("!<arch>\ndebian-binary package bytes");
        const Signer signer = setup == QLatin1String("other publisher") ? Signer::OtherPublisher
                              : setup == QLatin1String("stranger")      ? Signer::Stranger
                              : setup == QLatin1String("unsigned")      ? Signer::Nobody
                                                                        : Signer::Release;
        QString sha256 = publisher.publishPackage(name, contents, signer);
        QVERIFY(!sha256.isEmpty());
        if (setup == QLatin1String("missing")) {
            QVERIFY(QFile::remove(path));
        } else if (setup == QLatin1String("tampered")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("!");
        } else if (setup == QLatin1String("no digest")) {
            sha256.clear();
        } else if (setup == QLatin1String("re-signed")) {
            const QString sig = path + QStringLiteral(".sig");
            QVERIFY(!publisher.publishPackage(name, "other bytes").isEmpty());
            QFile signature(sig);
            QVERIFY(signature.open(QIODevice::ReadOnly));
            const QByteArray otherSignature = signature.readAll();
            signature.close();
            QVERIFY(!publisher.publishPackage(name, contents, Signer::Nobody).isEmpty());
            QVERIFY(signature.open(QIODevice::WriteOnly));
            signature.write(otherSignature);
        }

        QList<Launched> launched;
        const bool launchWorks = setup != QLatin1String("launch fails");
        UpdateInstaller installer(publisher.trustList(), [&](const QString& program, const QStringList& arguments) {
            launched.append({program, arguments});
            return launchWorks;
        });
        QSignalSpy failed(&installer, &UpdateInstaller::failed);
        const bool started = installer.install(path, sha256.toUpper());

        QCOMPARE(started, reason.isEmpty());
        QCOMPARE(failed.size(), reason.isEmpty() ? 0 : 1);
        if (!reason.isEmpty()) {
            QCOMPARE(failed.first().first().toString(), reason);
        }
        // Only a file that passed every check reaches the system's installer.
        const bool shouldLaunch = reason.isEmpty() || !launchWorks;
        QCOMPARE(launched.size(), shouldLaunch ? 1 : 0);
        if (shouldLaunch) {
            QCOMPARE(launched.first().program, QStringLiteral("xdg-open"));
            QCOMPARE(launched.first().arguments, QStringList{QFileInfo(path).absoluteFilePath()});
        }
    }

    // The real launch function reports a program that can't be started.
    void launchingAMissingProgramFails()
    {
        QVERIFY(!UpdateInstaller::launchDetached(QStringLiteral("/nonexistent/package-installer"), {}));
    }
};

QTEST_GUILESS_MAIN(TestUpdateInstaller)
#include "tst_update_installer.moc"
