#include "support/update_publisher.h"
#include "update/update_downloader.h"
#include "update/update_rules.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qh::update;
using Signer = qh::test::UpdatePublisher::Signer;

namespace {

constexpr int waitMs = 60000;

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class TestUpdateDownloader : public QObject
{
    Q_OBJECT

    qh::test::UpdatePublisher publisher;
    QByteArray package = randomBytes(3 * 1024 * 1024 / 2);
    QString packageSha256;

    UpdateInfo offer(const QString& file, const QString& sha256) const
    {
        UpdateInfo info;
        info.version = QStringLiteral("1.0.1");
        info.url = publisher.fileUrl(file);
        info.sha256 = sha256;
        return info;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(publisher.start(), QString());
        packageSha256 = publisher.publishPackage(QStringLiteral("release.deb"), package);
        QVERIFY(!packageSha256.isEmpty());
    }

    void cleanup() { QVERIFY(publisher.setFault(QStringLiteral("none"))); }

    void streamsTheVerifiedPackageAndItsSignature()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("updates"));
        UpdateDownloader downloader(QStringLiteral("1.0.0"), updateTls(publisher.roots()), folder);
        QSignalSpy finished(&downloader, &UpdateDownloader::finished);
        QSignalSpy failed(&downloader, &UpdateDownloader::failed);
        QSignalSpy progress(&downloader, &UpdateDownloader::progress);
        // The digest is compared without regard to case.
        downloader.start(offer(QStringLiteral("release.deb"), packageSha256.toUpper()));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !failed.isEmpty(), waitMs);
        QCOMPARE(failed.size(), 0);
        const QString path = finished.first().first().toString();
        QCOMPARE(path, QDir(folder).filePath(QStringLiteral("tarnwick-passwords_1.0.1_amd64.deb")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), package);
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".sig")));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toLongLong(), package.size());
        QCOMPARE(progress.last().at(1).toLongLong(), package.size());
        // Others can't reach into the folder to swap the package before it is installed.
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                                    QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
    }

    // Whatever goes wrong, nothing is left in the folder.
    void failuresLeaveNoFile_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        const QString unfinished = QStringLiteral("The download didn't finish. Check your connection and try again.");
        QTest::newRow("wrong digest") << "wrong digest"
                                      << "The downloaded installer doesn't match its published SHA-256, so it was "
                                         "deleted. Try again.";
        QTest::newRow("connection cut") << "cut" << unfinished;
        QTest::newRow("no package there") << "missing" << unfinished;
        QTest::newRow("untrusted certificate") << "untrusted" << unfinished;
        QTest::newRow("past the size cap") << "cap"
                                           << "The update couldn't be saved to disk.";
        QTest::newRow("http") << "http"
                              << "Updates are only fetched over HTTPS.";
        // Another user's object where the folder should be is never written into.
        QTest::newRow("folder taken by a file") << "folder taken"
                                                << "The update couldn't be saved to disk.";
    }

    void failuresLeaveNoFile()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("updates"));
        UpdateInfo info = offer(QStringLiteral("release.deb"), packageSha256);
        QList<QSslCertificate> roots = publisher.roots();
        qint64 cap = UpdateDownloader::maxInstallerBytes;
        if (setup == QLatin1String("wrong digest")) {
            info.sha256 = QString(64, u'0');
        } else if (setup == QLatin1String("cut")) {
            QVERIFY(publisher.setFault(QStringLiteral("cut"), 300 * 1024));
        } else if (setup == QLatin1String("missing")) {
            info.url = publisher.fileUrl(QStringLiteral("nothing.deb"));
        } else if (setup == QLatin1String("untrusted")) {
            roots.clear();
        } else if (setup == QLatin1String("cap")) {
            cap = package.size() - 1;
        } else if (setup == QLatin1String("http")) {
            info.url.setScheme(QStringLiteral("http"));
        } else if (setup == QLatin1String("folder taken")) {
            QFile taken(folder);
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        UpdateDownloader downloader(QStringLiteral("1.0.0"), updateTls(roots), folder, cap);
        QSignalSpy finished(&downloader, &UpdateDownloader::finished);
        QSignalSpy failed(&downloader, &UpdateDownloader::failed);
        downloader.start(info);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !failed.isEmpty(), waitMs);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), reason);
        QCOMPARE(filesIn(folder), QStringList());
        if (setup == QLatin1String("folder taken")) {
            QCOMPARE(QFileInfo(folder).size(), 0);
        }
    }

    // A stalled download waits; closing the dialog cancels it, and the partial file goes.
    void cancellingAStalledDownloadDeletesIt()
    {
        QVERIFY(publisher.setFault(QStringLiteral("stall"), 300 * 1024));
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("updates"));
        UpdateDownloader downloader(QStringLiteral("1.0.0"), updateTls(publisher.roots()), folder);
        QSignalSpy finished(&downloader, &UpdateDownloader::finished);
        QSignalSpy failed(&downloader, &UpdateDownloader::failed);
        downloader.start(offer(QStringLiteral("release.deb"), packageSha256));
        // The network layer thins out progress signals; the file shows what arrived.
        const QString partial = QDir(folder).filePath(UpdateDownloader::fileNameFor(QStringLiteral("1.0.1")));
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partial).size(), 300 * 1024, waitMs);
        downloader.cancel();
        QCOMPARE(filesIn(folder), QStringList());
        QCOMPARE(finished.size() + failed.size(), 0);
    }

    // Another start drops the first download and its file before it begins.
    void aNewStartReplacesTheRunningOne()
    {
        QVERIFY(publisher.setFault(QStringLiteral("stall"), 300 * 1024));
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("updates"));
        UpdateDownloader downloader(QStringLiteral("1.0.0"), updateTls(publisher.roots()), folder);
        UpdateInfo first = offer(QStringLiteral("release.deb"), packageSha256);
        first.version = QStringLiteral("1.0.1-beta1");
        downloader.start(first);
        const QString firstFile = QDir(folder).filePath(UpdateDownloader::fileNameFor(first.version));
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(firstFile).size(), 300 * 1024, waitMs);
        QVERIFY(publisher.setFault(QStringLiteral("none")));
        QSignalSpy finished(&downloader, &UpdateDownloader::finished);
        downloader.start(offer(QStringLiteral("release.deb"), packageSha256));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, waitMs);
        QCOMPARE(filesIn(folder),
                 QStringList({"tarnwick-passwords_1.0.1_amd64.deb", "tarnwick-passwords_1.0.1_amd64.deb.sig"}));
    }

    // Without a published signature the package still arrives, and no older signature sits beside it.
    void anUnsignedPackageComesWithoutSignature()
    {
        const QString sha256 = publisher.publishPackage(QStringLiteral("unsigned.deb"), "unsigned", Signer::Nobody);
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("updates"));
        QVERIFY(QDir().mkpath(folder));
        const QString stale = QDir(folder).filePath(QStringLiteral("tarnwick-passwords_1.0.1_amd64.deb.sig"));
        QFile old(stale);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("{}");
        old.close();
        UpdateDownloader downloader(QStringLiteral("1.0.0"), updateTls(publisher.roots()), folder);
        QSignalSpy finished(&downloader, &UpdateDownloader::finished);
        downloader.start(offer(QStringLiteral("unsigned.deb"), sha256));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, waitMs);
        QCOMPARE(filesIn(folder), QStringList({"tarnwick-passwords_1.0.1_amd64.deb"}));
    }
};

QTEST_GUILESS_MAIN(TestUpdateDownloader)
#include "tst_update_downloader.moc"
