#include "update/update_downloader.h"
#include "update/update_rules.h"

#include <QDir>
#include <QTest>

using namespace qh::update;

class TestUpdateRules : public QObject
{
    Q_OBJECT

private slots:
    void versions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order"); // sign of compareVersions(a, b)
        QTest::newRow("same") << "1.0.0"
                              << "1.0.0" << 0;
        QTest::newRow("higher patch with rc tag is newer") << "1.0.1-rc1"
                                                           << "1.0.0" << 1;
        QTest::newRow("release over its rc") << "1.2.0"
                                             << "1.2.0-rc1" << 1;
        QTest::newRow("rc over beta") << "1.2.0-rc1"
                                      << "1.2.0-beta3" << 1;
        QTest::newRow("beta over alpha") << "1.2.0-beta1"
                                         << "1.2.0-alpha9" << 1;
        QTest::newRow("alpha over an unknown tag") << "1.2.0-alpha"
                                                   << "1.2.0-nightly" << 1;
        QTest::newRow("tags of one rank are equal") << "1.2.0-rc1"
                                                    << "1.2.0-rc2" << 0;
        QTest::newRow("a missing component counts as 0") << "1.2"
                                                         << "1.2.0" << 0;
        QTest::newRow("numbers, not text") << "1.10.0"
                                           << "1.9.0" << 1;
        QTest::newRow("a non-number counts as 0") << "1.x.5"
                                                  << "1.0.5" << 0;
        QTest::newRow("empty components kept") << "1..1"
                                               << "1.0.1" << 0;
        QTest::newRow("the first difference decides") << "2.0.0"
                                                      << "1.99.99" << 1;
        QTest::newRow("older") << "0.9.9"
                               << "1.0.0" << -1;
        QTest::newRow("prefix is case-sensitive") << "1.0.0-RC1"
                                                  << "1.0.0-alpha" << -1;
    }

    void versions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const auto sign = [](int value) { return (value > 0) - (value < 0); };
        QCOMPARE(sign(compareVersions(a, b)), order);
        QCOMPARE(sign(compareVersions(b, a)), -order);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("problem");
        QTest::newRow("https") << "https://updates.example/feed.json"
                               << "";
        QTest::newRow("https in capitals") << "HTTPS://updates.example/feed.json"
                                           << "";
        QTest::newRow("http") << "http://updates.example/feed.json"
                              << "Updates are only fetched over HTTPS.";
        QTest::newRow("file") << "file://host/feed.json"
                              << "Updates are only fetched over HTTPS.";
        QTest::newRow("no host") << "https:///feed.json"
                                 << "The update address isn't valid.";
        QTest::newRow("empty") << ""
                               << "The update address isn't valid.";
    }

    void addresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, problem);
        QCOMPARE(checkUpdateAddress(QUrl(url, QUrl::TolerantMode)), problem);
    }

    // Whatever the feed calls the version, the package lands inside the updates folder.
    void packageNamesStayInTheFolder_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "1.0.1"
                               << "tarnwick-passwords_1.0.1_amd64.deb";
        QTest::newRow("pre-release") << "1.0.1-rc1"
                                     << "tarnwick-passwords_1.0.1-rc1_amd64.deb";
        QTest::newRow("slashes") << "../../etc/1.0.1"
                                 << "tarnwick-passwords_....etc1.0.1_amd64.deb";
        QTest::newRow("backslashes and spaces") << "1.0\\..\\ 2"
                                                << "tarnwick-passwords_1.0..2_amd64.deb";
        QTest::newRow("nothing usable") << "///"
                                        << "tarnwick-passwords__amd64.deb";
    }

    void packageNamesStayInTheFolder()
    {
        QFETCH(QString, version);
        QFETCH(QString, name);
        const QString fileName = UpdateDownloader::fileNameFor(version);
        QCOMPARE(fileName, name);
        const QDir folder(QStringLiteral("/tmp/updates"));
        QCOMPARE(QFileInfo(folder.filePath(fileName)).absolutePath(), folder.absolutePath());
    }

    void feedOverride_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("url");
        QTest::newRow("unset") << QByteArray() << "https://127.0.0.1:8788/updates/latest.json";
        QTest::newRow("blank") << QByteArray("  ") << "https://127.0.0.1:8788/updates/latest.json";
        QTest::newRow("set, trimmed") << QByteArray(" https://mirror.example/latest.json ")
                                      << "https://mirror.example/latest.json";
        QTest::newRow("http is taken as given")
            << QByteArray("http://mirror.example/latest.json") << "http://mirror.example/latest.json";
    }

    void feedOverride()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, url);
        if (variable.isNull()) {
            qunsetenv("TARNWICK_UPDATE_FEED");
        } else {
            qputenv("TARNWICK_UPDATE_FEED", variable);
        }
        QCOMPARE(updateFeedUrl(QStringLiteral("https://127.0.0.1:8788/updates/latest.json")).toString(), url);
        qunsetenv("TARNWICK_UPDATE_FEED");
    }
};

QTEST_GUILESS_MAIN(TestUpdateRules)
#include "tst_update_rules.moc"
