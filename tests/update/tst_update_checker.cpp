#include "support/update_publisher.h"
#include "update/update_checker.h"
#include "update/update_rules.h"

#include <QSignalSpy>
#include <QTest>

using namespace qh::update;
using qh::vault::OrderedJson;

namespace {

constexpr int waitMs = 30000;
const QString digest = QStringLiteral("0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef");

// What a finished check said: "available", "upToDate" or the failure's sentence.
struct Outcome
{
    QString said;
    UpdateInfo info;
};

Outcome run(UpdateChecker& checker, bool interactive)
{
    QSignalSpy available(&checker, &UpdateChecker::available);
    QSignalSpy upToDate(&checker, &UpdateChecker::upToDate);
    QSignalSpy failed(&checker, &UpdateChecker::failed);
    checker.check(interactive);
    const auto total = [&] { return available.size() + upToDate.size() + failed.size(); };
    if (!QTest::qWaitFor([&] { return total() > 0; }, waitMs)) {
        return {QStringLiteral("no answer"), {}};
    }
    if (total() != 1) {
        return {QStringLiteral("more than one answer"), {}};
    }
    if (!available.isEmpty()) {
        return {QStringLiteral("available"), available.first().first().value<UpdateInfo>()};
    }
    if (!upToDate.isEmpty()) {
        return {QStringLiteral("upToDate"), {}};
    }
    return {failed.first().first().toString(), {}};
}

} // namespace

class TestUpdateChecker : public QObject
{
    Q_OBJECT

    qh::test::UpdatePublisher publisher;

    OrderedJson feed(const std::string& version) const
    {
        return {{"version", version},
                {"url", publisher.fileUrl(QStringLiteral("package.deb")).toString().toStdString()},
                {"sha256", digest.toStdString()}};
    }

private slots:
    void initTestCase() { QCOMPARE(publisher.start(), QString()); }

    void decisions_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<QString>("skipped");
        QTest::addColumn<QString>("said");

        const auto with = [this](const std::string& version, const char* key, const OrderedJson& value) {
            OrderedJson body = feed(version);
            body[key] = value;
            return QByteArray::fromStdString(body.dump());
        };
        const auto plain = [this](const std::string& version) {
            return QByteArray::fromStdString(feed(version).dump());
        };
        const QString unreadable = QStringLiteral("The update feed couldn't be read.");

        QTest::newRow("the running version") << plain("1.0.0") << true << ""
                                             << "upToDate";
        QTest::newRow("an older version") << plain("0.9.9") << true << ""
                                          << "upToDate";
        QTest::newRow("1.0.0 equals 1.0") << plain("1.0") << true << ""
                                          << "upToDate";
        QTest::newRow("our rc of a later patch") << plain("1.0.1-rc1") << false << ""
                                                 << "available";
        QTest::newRow("the skipped version, automatic") << plain("1.0.1") << false << "1.0.1"
                                                        << "upToDate";
        QTest::newRow("the skipped version, asked for") << plain("1.0.1") << true << "1.0.1"
                                                        << "available";
        QTest::newRow("another version than the skipped one") << plain("1.0.2") << false << "1.0.1"
                                                              << "available";
        QTest::newRow("63 digits")
            << with("1.0.1", "sha256", digest.left(63).toStdString()) << true << ""
            << "The update feed has no valid SHA-256 for the installer, so it can't be verified.";
        QTest::newRow("not hexadecimal") << with("1.0.1", "sha256", std::string(64, 'g')) << true << ""
                                         << "The update feed has no valid SHA-256 for the installer, so it can't be "
                                            "verified.";
        QTest::newRow("no digest")
            << with("1.0.1", "sha256", nullptr) << true << ""
            << "The update feed has no valid SHA-256 for the installer, so it can't be verified.";
        QTest::newRow("an http installer") << with("1.0.1", "url", "http://127.0.0.1/package.deb") << true << ""
                                           << "Updates are only fetched over HTTPS.";
        QTest::newRow("an installer without address") << with("1.0.1", "url", "") << true << ""
                                                      << "The update address isn't valid.";
        // The installer's address only matters for a version that is offered.
        QTest::newRow("an http installer of an old version")
            << with("0.1.0", "url", "http://127.0.0.1/p.deb") << true << ""
            << "upToDate";
        QTest::newRow("not JSON") << QByteArray("<html>") << true << "" << unreadable;
        QTest::newRow("an array") << QByteArray("[]") << true << "" << unreadable;
        QTest::newRow("no version") << with("1.0.1", "version", nullptr) << true << "" << unreadable;
        QTest::newRow("an empty version") << plain("") << true << "" << unreadable;
        // A feed can't fill the memory: past the first MiB it is cut, and what is left doesn't parse.
        QTest::newRow("over 1 MiB") << with("1.0.1", "notes", std::string(2 * 1024 * 1024, 'x')) << true << ""
                                    << unreadable;
    }

    void decisions()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, interactive);
        QFETCH(QString, skipped);
        QFETCH(QString, said);
        QFile file(publisher.folder() + QStringLiteral("/latest.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(body);
        file.close();

        UpdateChecker checker(publisher.feedUrl(), QStringLiteral("1.0.0"), updateTls(publisher.roots()));
        checker.setSkippedVersion(skipped);
        QCOMPARE(run(checker, interactive).said, said);
    }

    void readsEveryField()
    {
        OrderedJson body = feed("1.0.1");
        body["date"] = "2025-03-04T05:06:07Z";
        body["notes"] = "  Faster search.\nFixes.";
        body["size"] = 12345;
        body["mandatory"] = true;
        body["unknown"] = "ignored";
        publisher.publishFeed(body);

        UpdateChecker checker(publisher.feedUrl(), QStringLiteral("1.0.0"), updateTls(publisher.roots()));
        const Outcome outcome = run(checker, false);
        QCOMPARE(outcome.said, QStringLiteral("available"));
        QCOMPARE(outcome.info.version, QStringLiteral("1.0.1"));
        QCOMPARE(outcome.info.date, QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC));
        QCOMPARE(outcome.info.url, publisher.fileUrl(QStringLiteral("package.deb")));
        QCOMPARE(outcome.info.notes, QStringLiteral("  Faster search.\nFixes."));
        QCOMPARE(outcome.info.size, 12345);
        QCOMPARE(outcome.info.sha256, digest);
        QVERIFY(outcome.info.mandatory);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("feedUrl");
        QTest::addColumn<bool>("trustStandIn");
        QTest::addColumn<QString>("said");
        const QString offline = QStringLiteral("Couldn't check for updates. Check your connection and try again.");
        QTest::newRow("no feed there") << "missing.json" << true << offline;
        // Verification stays on: a certificate the updater wasn't told to trust ends the check.
        QTest::newRow("an untrusted certificate") << "latest.json" << false << offline;
        QTest::newRow("http override") << "http" << true << "Updates are only fetched over HTTPS.";
    }

    void failures()
    {
        QFETCH(QString, feedUrl);
        QFETCH(bool, trustStandIn);
        QFETCH(QString, said);
        publisher.publishFeed(feed("1.0.1"));
        QUrl url = publisher.fileUrl(feedUrl);
        if (feedUrl == QLatin1String("http")) {
            // The override is taken as given, and the check refuses it before any request.
            qputenv("TARNWICK_UPDATE_FEED", "http://127.0.0.1:1/updates/latest.json");
            url = updateFeedUrl(publisher.feedUrl().toString());
            qunsetenv("TARNWICK_UPDATE_FEED");
        }
        UpdateChecker checker(url, QStringLiteral("1.0.0"),
                              updateTls(trustStandIn ? publisher.roots() : QList<QSslCertificate>{}));
        QCOMPARE(run(checker, true).said, said);
        QCOMPARE(run(checker, false).said, said);
    }

    // A second check while one runs is not a second request: one answer comes.
    void oneCheckAtATime()
    {
        publisher.publishFeed(feed("1.0.1"));
        UpdateChecker checker(publisher.feedUrl(), QStringLiteral("1.0.0"), updateTls(publisher.roots()));
        QSignalSpy available(&checker, &UpdateChecker::available);
        checker.check(false);
        QVERIFY(checker.busy());
        checker.check(true);
        QTRY_COMPARE_WITH_TIMEOUT(available.size(), 1, waitMs);
        QVERIFY(!checker.busy());
        QTest::qWait(50); // nothing else is on its way
        QCOMPARE(available.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_update_checker.moc"
