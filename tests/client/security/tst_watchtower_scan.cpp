/*
 * Drives WatchtowerScan against a scripted range transport and a store fixture, checking breach
 * lookups, the answer cache, rescans and what a lock does to a run. Each test seals item records
 * with record, puts them in the store through install, and calls scan. It then answers the queued
 * range requests by URL through answerFor, or in order through answer, and waits until running()
 * is false and a report exists. The session holds a fixed 32-byte vault key, and lock clears both
 * session and store. Some tests swap the strength script so that how often passwords are rated
 * becomes visible in the findings.
 */
#include "client/security/breach_range.h"
#include "client/security/watchtower_scan.h"
#include "client/sync/vault_session.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "support/scripted_transport.h"
#include "support/store_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace qh::client;
using namespace qh::client::watchtower;
using qh::test::ScriptedTransport;

namespace {

// Upper bound for every QTRY wait on a scan. The checks return as soon as their condition holds,
// so this only limits how long a hung scan can stall the suite.
constexpr int answerTimeoutMs = 60000;
// Requests are expected at this base followed by the hash prefix. answerFor builds its URLs from
// it, so a scan made with another base gets no matching answers.
const QString rangeBase = QStringLiteral("https://range.test/range/");

// Strength-estimator script handed to every scan built by makeScan, resolved under the test-data
// directory macro.
QString stubScript()
{
    return QStringLiteral(TARNWICK_TEST_DATA_DIR "/strength/answers.js");
}

// Two different passwords whose hashes share their first five characters: one request serves both.
std::pair<QString, QString> samePrefixPair()
{
    QHash<QString, QString> byPrefix;
    // Tries pair-0, pair-1 and so on, remembering the first password seen for each prefix. It
    // returns as soon as a later candidate lands on a prefix already held; the loop has no other
    // exit.
    for (int i = 0;; ++i) {
        const QString password = QStringLiteral("pair-%1").arg(i);
        const QString prefix = rangeKeyFor(password).prefix;
        if (const auto other = byPrefix.constFind(prefix); other != byPrefix.constEnd()) {
            // The earlier candidate is returned first, so callers get the pair in the order they
            // were generated.
            return {other.value(), password};
        }
        byPrefix.insert(prefix, password);
    }
}

} // namespace

// Inherits store and keys from StoreFixture and owns the session, the scripted range transport and
// the scan under test, all rebuilt in init for each test.
class TestWatchtowerScan : public QObject, private qh::test::StoreFixture
{
    Q_OBJECT

    std::unique_ptr<VaultSession> session;
    std::unique_ptr<ScriptedTransport> range;
    // The scan takes references to store, session and range, which is why init and cleanup reset
    // it before the store is replaced or destroyed.
    std::unique_ptr<WatchtowerScan> scan;

    // Builds an item whose payload is a JSON login text with the id as name and the given
    // password, sealed with the fixture's vault key by encryptToBase64. The id and password are
    // spliced straight into the JSON text. type stays 0 unless given.
    ItemRecord record(const std::string& id, int version, const std::string& password, int type = 0)
    {
        const std::string text =
            "{\"v\":1,\"type\":\"login\",\"name\":\"" + id + "\",\"password\":\"" + password + "\"}";
        const auto envelope = qh::crypto::encryptToBase64(
            qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
            qh::crypto::ByteSpan(keys->vaultKey.data, keys->vaultKey.bytes));
        ItemRecord made;
        made.id = id;
        made.type = type;
        made.encryptedPayloadBase64 = envelope.ciphertext;
        made.payloadNonceBase64 = envelope.nonce;
        made.version = version;
        return made;
    }

    // Replaces the store's contents and blocks until installSnapshot calls back, so a scan started
    // next reads the new snapshot. The second argument is left default-constructed.
    void install(std::vector<ItemRecord> records)
    {
        bool installed = false;
        store->installSnapshot(std::move(records), {}, [&installed] { installed = true; });
        QTRY_VERIFY(installed);
    }

    // Builds a new scan object, so nothing cached by the previous one carries over. An empty base
    // is used to test a scan with no range address.
    void makeScan(const QString& base = rangeBase)
    {
        scan = std::make_unique<WatchtowerScan>(*store, *session, *range, base, stubScript());
    }

    // Imitates a lock: the session loses its keys and the store is emptied. The scan has to notice
    // this by itself; no call on it is made.
    void lock()
    {
        session->clear();
        store->reset();
    }

    // Answers the range request for password's prefix.
    void answerFor(const QString& password, int status, const QByteArray& body)
    {
        // Matches the pending request by its full URL rather than by queue order, so tests can
        // answer several prefixes in any sequence.
        range->answerUrl(rangeBase + rangeKeyFor(password).prefix, status, body);
    }

    static QByteArray line(const QString& password, const QByteArray& count)
    {
        // One range-response line, suffix:count, for the password's hash; this is the shape the
        // scan parses.
        return rangeKeyFor(password).suffix.toLatin1() + ':' + count;
    }

    // A report from an earlier run may still be present, so the wait also needs running() to be
    // false. A scan that never started passes at once.
    void waitForReport() { QTRY_VERIFY_WITH_TIMEOUT(!scan->running() && scan->report().has_value(), answerTimeoutMs); }

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    // The old scan goes first because it refers to the store that setUpStore replaces. Then a
    // session is filled with a 32-byte key and a scan is built over the new objects.
    void init()
    {
        scan.reset();
        setUpStore();
        qh::vault::UnlockedKeys held;
        held.vaultKey = qh::crypto::SecureMemory<unsigned char>(32);
        std::fill_n(held.vaultKey.data, 32, 0x42);
        // The session's callback answers every request with an empty optional.
        session = std::make_unique<VaultSession>([](const QString&, auto answer) { answer(std::nullopt); });
        session->set(std::move(held), QStringLiteral("hash"), QStringLiteral("token"), QStringLiteral("vault"));
        range = std::make_unique<ScriptedTransport>();
        makeScan();
    }

    void cleanup()
    {
        scan.reset();
        store.reset();
    }

    // One item, one request. The request must carry only the five-character prefix, with padding
    // asked for and no body. A listed suffix with count 3861493 becomes one finding whose count is
    // grouped by thousands and whose detail is the range host.
    void requestCarriesOnlyTheHashPrefix()
    {
        install({record("i1", 1, "password")});
        scan->scan(false);
        QTRY_COMPARE_WITH_TIMEOUT(range->pending.size(), 1u, answerTimeoutMs);
        const HttpRequest& request = range->pending.front().request;
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.url, rangeBase + QStringLiteral("5BAA6"));
        QVERIFY(request.body.isEmpty());
        const std::vector<std::pair<QByteArray, QByteArray>> headers{{"Add-Padding", "true"},
                                                                     {"User-Agent", "Tarnwick-Passwords-Desktop"}};
        QCOMPARE(request.headers, headers);

        // The first line has count 0, as padding lines do, so only the second line may produce a
        // finding.
        range->answer(200, "1E4C9B93F3F0682250B6CF8331B7EE68FD7:0\r\n1E4C9B93F3F0682250B6CF8331B7EE68FD8:3861493\r\n");
        waitForReport();
        const auto compromised = scan->report()->findingsOfKind(FindingKind::Compromised);
        QCOMPARE(compromised.size(), 1u);
        QCOMPARE(compromised.front().message, QStringLiteral("Found in known breaches (3,861,493 times)."));
        QCOMPARE(compromised.front().detail, QStringLiteral("range.test"));
        QCOMPARE(scan->progressDone(), 1);
        QCOMPARE(scan->progressTotal(), 1);
    }

    // Whatever the breach service sends, nothing crashes and nothing is flagged by mistake.
    void strangeAnswers_data()
    {
        const QString password = QStringLiteral("correct-horse");
        // Each row gives the status and body the range answers with, whether the password should
        // be flagged, and how many passwords end up unchecked. In these rows 200 and 204 count as
        // a completed lookup even with useless bodies, while 404, 429, 302 and status 0 leave the
        // password unchecked.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("compromised");
        QTest::addColumn<int>("unchecked");

        QTest::newRow("listed") << 200 << line(password, "42") << true << 0;
        QTest::newRow("padding line") << 200 << line(password, "0") << false << 0;
        QTest::newRow("html") << 200 << QByteArray("<!DOCTYPE html><html><body>Hello</body></html>") << false << 0;
        // Ten megabytes of one byte contain no line for the suffix, so nothing is flagged.
        QTest::newRow("10 MB") << 200 << QByteArray(10 * 1024 * 1024, 'A') << false << 0;
        QTest::newRow("no colon") << 200 << line(password, "42").replace(':', ' ') << false << 0;
        // A count too large for a 64-bit integer must not be read as a listing.
        QTest::newRow("count overflows") << 200 << line(password, "99999999999999999999") << false << 0;
        QTest::newRow("empty") << 204 << QByteArray() << false << 0;
        QTest::newRow("not found") << 404 << QByteArray("Not found") << false << 1;
        // A body that does list the password is ignored because the status is 429.
        QTest::newRow("rate limited") << 429 << line(password, "42") << false << 1;
        QTest::newRow("redirect") << 302 << QByteArray() << false << 1;
        QTest::newRow("dropped connection") << 0 << QByteArray() << false << 1;
    }

    // checked is 1 in every row: the item counts as checked whether or not its lookup succeeded,
    // and unchecked counts the failed lookups among the checked items.
    void strangeAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, compromised);
        QFETCH(int, unchecked);
        install({record("i1", 1, "correct-horse")});
        scan->scan(false);
        answerFor(QStringLiteral("correct-horse"), status, body);
        waitForReport();
        QCOMPARE(scan->report()->findingsOfKind(FindingKind::Compromised).size(), compromised ? 1u : 0u);
        QCOMPARE(scan->report()->unchecked, unchecked);
        QCOMPARE(scan->report()->checked, 1);
    }

    // The two passwords have different prefixes. The 200 answer for the first is cached, but the
    // 503 for the second is not, so the forced rescan asks only for the second prefix: three
    // requests in all. The earlier count of 7 still yields one compromised finding.
    void answersAreCachedFailuresAreNot()
    {
        install({record("i1", 1, "first-password"), record("i2", 1, "second-password")});
        scan->scan(false);
        answerFor(QStringLiteral("first-password"), 200, line(QStringLiteral("first-password"), "7"));
        answerFor(QStringLiteral("second-password"), 503, {});
        waitForReport();
        QCOMPARE(scan->report()->unchecked, 1);

        scan->scan(true);
        answerFor(QStringLiteral("second-password"), 200, line(QStringLiteral("second-password"), "0"));
        waitForReport();
        QCOMPARE(range->sent.size(), 3u); // the first prefix came from the cache
        QCOMPARE(scan->report()->unchecked, 0);
        QCOMPARE(scan->report()->findingsOfKind(FindingKind::Compromised).size(), 1u);
    }

    void passwordsSharingAPrefixShareARequest()
    {
        // Both passwords hash to one prefix, so one request must serve both. The qWait gives the
        // scan time to send a second request if it would.
        const auto [one, two] = samePrefixPair();
        install({record("i1", 1, one.toStdString()), record("i2", 1, two.toStdString())});
        scan->scan(false);
        QTRY_COMPARE_WITH_TIMEOUT(range->pending.size(), 1u, answerTimeoutMs);
        QTest::qWait(50);
        QCOMPARE(range->sent.size(), 1u);
        // Only two's suffix has a nonzero count, so only i2 may be flagged.
        range->answer(200, line(two, "5") + "\n" + line(one, "0"));
        waitForReport();
        const auto compromised = scan->report()->findingsOfKind(FindingKind::Compromised);
        QCOMPARE(compromised.size(), 1u);
        QCOMPARE(compromised.front().itemId, std::string("i2"));
        QCOMPARE(scan->report()->unchecked, 0);
    }

    // A non-forced scan over the items of the last report neither runs nor emits, and neither does
    // one made while a run is going. A forced scan runs and emits again, but from the cache, so
    // one request stays the total.
    void unchangedItemsAreNotScannedAgain()
    {
        install({record("i1", 1, "password-one")});
        QSignalSpy reports(scan.get(), &WatchtowerScan::reportChanged);
        scan->scan(false);
        QVERIFY(scan->running());
        scan->scan(false); // same items while running: nothing more
        // A 200 with an empty body: looked up, not listed.
        answerFor(QStringLiteral("password-one"), 200, {});
        waitForReport();
        scan->scan(false);
        QVERIFY(!scan->running());
        // Gives a stray run time to emit before the reports are counted.
        QTest::qWait(50);
        QCOMPARE(reports.count(), 1);
        QCOMPARE(range->sent.size(), 1u);

        scan->scan(true); // on demand it runs, from the cache
        waitForReport();
        QCOMPARE(reports.count(), 2);
        QCOMPARE(range->sent.size(), 1u);
    }

    // A change during a run queues exactly one more run, however many scan calls follow. That run
    // starts as soon as the first report is out and looks up the new password; after it, a
    // non-forced scan finds nothing new to do.
    void changeDuringARunScansOnceMore()
    {
        install({record("i1", 1, "password-one")});
        QSignalSpy reports(scan.get(), &WatchtowerScan::reportChanged);
        scan->scan(false);
        QTRY_COMPARE_WITH_TIMEOUT(range->pending.size(), 1u, answerTimeoutMs);

        install({record("i1", 2, "password-two")});
        scan->scan(false);
        scan->scan(false); // still one rescan
        answerFor(QStringLiteral("password-one"), 200, {});
        QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 1, answerTimeoutMs);
        QVERIFY(scan->running()); // the next run started at once

        answerFor(QStringLiteral("password-two"), 200, line(QStringLiteral("password-two"), "9"));
        QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 2, answerTimeoutMs);
        QVERIFY(!scan->running());
        QCOMPARE(scan->report()->findingsOfKind(FindingKind::Compromised).size(), 1u);
        scan->scan(false);
        QVERIFY(!scan->running());
    }

    // A forced call during a run queues one more run: two reports, but the second comes from the
    // cache, so only one request is sent.
    void forcedDuringARunScansOnceMore()
    {
        install({record("i1", 1, "password-one")});
        QSignalSpy reports(scan.get(), &WatchtowerScan::reportChanged);
        scan->scan(false);
        scan->scan(true);
        answerFor(QStringLiteral("password-one"), 200, {});
        QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 2, answerTimeoutMs);
        QCOMPARE(range->sent.size(), 1u);
    }

    // Locks mid-run, after the first answer and while the second prefix is still pending. This
    // must emit reportChanged once and clear report, running state and progress. The late answer
    // afterwards changes nothing, and a forced scan without keys does not start.
    void lockDropsTheReportAndLateAnswers()
    {
        install({record("i1", 1, "password-one"), record("i2", 1, "password-two")});
        scan->scan(false);
        answerFor(QStringLiteral("password-one"), 200, line(QStringLiteral("password-one"), "3"));
        // Waits until the second request is out, so the lock hits a run that still expects an
        // answer.
        QTRY_VERIFY_WITH_TIMEOUT(range->isPending(rangeKeyFor(QStringLiteral("password-two")).prefix), answerTimeoutMs);

        QSignalSpy reports(scan.get(), &WatchtowerScan::reportChanged);
        lock();
        QCOMPARE(reports.count(), 1);
        QVERIFY(!scan->report().has_value());
        QVERIFY(!scan->running());
        QCOMPARE(scan->progressDone(), 0);
        QCOMPARE(scan->progressTotal(), 0);

        answerFor(QStringLiteral("password-two"), 200, line(QStringLiteral("password-two"), "3"));
        QTest::qWait(50);
        QCOMPARE(reports.count(), 1);
        QVERIFY(!scan->report().has_value());

        scan->scan(true); // without keys nothing runs
        QVERIFY(!scan->running());
    }

    // The answer cached before the lock is not reused after reopening with the same key and the
    // same item. The second scan sends a request of its own, two in all.
    void lockAfterAReportForgetsTheCache()
    {
        install({record("i1", 1, "password-one")});
        scan->scan(false);
        answerFor(QStringLiteral("password-one"), 200, {});
        waitForReport();

        QSignalSpy reports(scan.get(), &WatchtowerScan::reportChanged);
        lock();
        QCOMPARE(reports.count(), 1);
        QVERIFY(!scan->report().has_value());

        qh::vault::UnlockedKeys held;
        held.vaultKey = qh::crypto::SecureMemory<unsigned char>(32);
        std::fill_n(held.vaultKey.data, 32, 0x42);
        // Reopens with the same key but no token or vault id.
        session->set(std::move(held), QStringLiteral("hash"), std::nullopt, std::nullopt);
        install({record("i1", 1, "password-one")});
        scan->scan(false);
        answerFor(QStringLiteral("password-one"), 200, {});
        waitForReport();
        QCOMPARE(range->sent.size(), 2u);
    }

    // The strength script keeps what it was given; a lock drops its engine, so the review after
    // the next unlock meets a fresh one.
    void lockDropsTheStrengthEngine()
    {
        // With an empty range base no lookups go out, so these runs finish without any answers.
        scan = std::make_unique<WatchtowerScan>(*store, *session, *range, QString(),
                                                QStringLiteral(TARNWICK_TEST_DATA_DIR "/strength/remembers.js"));
        install({record("i1", 1, "password-one")});
        scan->scan(false);
        waitForReport();
        QVERIFY(scan->report()->findingsOfKind(FindingKind::Weak).empty()); // the engine's first password

        // After the lock the same password is again not weak, which shows the engine used after
        // the unlock is a new one.
        lock();
        qh::vault::UnlockedKeys held;
        held.vaultKey = qh::crypto::SecureMemory<unsigned char>(32);
        std::fill_n(held.vaultKey.data, 32, 0x42);
        session->set(std::move(held), QStringLiteral("hash"), std::nullopt, std::nullopt);
        install({record("i1", 1, "password-one")});
        scan->scan(false);
        waitForReport();
        QVERIFY(scan->report()->findingsOfKind(FindingKind::Weak).empty());
    }

    // A large vault is read over several turns of the event loop; a change meanwhile starts over.
    void changeWhileReadingStartsOver()
    {
        std::vector<ItemRecord> many;
        // 2 * itemsPerSlice + 1 items need at least three slices, so the run is still reading when
        // the store is emptied right after scan returns.
        for (std::size_t i = 0; i < 2 * WatchtowerRun::itemsPerSlice + 1; ++i) {
            many.push_back(record("i" + std::to_string(i), 1, "password-" + std::to_string(i)));
        }
        install(std::move(many));
        QSignalSpy reports(scan.get(), &WatchtowerScan::reportChanged);
        scan->scan(false);
        QVERIFY(scan->running());
        store->reset(); // emptied while the keys stay, before the run has read every item
        // The run restarts over the empty store: one report, zero items checked, no request sent.
        waitForReport();
        QCOMPARE(reports.count(), 1);
        QCOMPARE(scan->report()->checked, 0);
        QVERIFY(range->sent.empty());
    }

    // A touch gives an item a new version and the same password: the rescan after it must not
    // rate or look up again what this session already knows, and must report what a full scan
    // of the same items reports.
    void touchRescansNothingUnchanged()
    {
        // With counts.js the detail of each weak finding reads "estimate N". The expected values
        // below show N growing with each rating by the same engine.
        scan = std::make_unique<WatchtowerScan>(*store, *session, *range, rangeBase,
                                                QStringLiteral(TARNWICK_TEST_DATA_DIR "/strength/counts.js"));
        const QString one = QStringLiteral("password-one"); // 12 characters: weak
        const QString two = QStringLiteral("password-two");
        // i1 and i3 share a password, so a full scan rates two passwords and looks up two
        // prefixes.
        install({record("i1", 1, one.toStdString()), record("i2", 1, two.toStdString()),
                 record("i3", 1, one.toStdString())});
        scan->scan(false);
        answerFor(one, 200, line(one, "9"));
        answerFor(two, 200, line(two, "0"));
        waitForReport();

        install({record("i1", 2, one.toStdString()), record("i2", 1, two.toStdString()),
                 record("i3", 1, one.toStdString())});
        QSignalSpy reports(scan.get(), &WatchtowerScan::reportChanged);
        scan->scan(false);
        QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 1, answerTimeoutMs);
        const Report afterTouch = *scan->report();
        // Still two requests: the touched item's prefix came from the cache.
        QCOMPARE(range->sent.size(), 2u);

        // The same items scanned from scratch, as after an unlock.
        auto fresh = std::make_unique<WatchtowerScan>(*store, *session, *range, rangeBase,
                                                      QStringLiteral(TARNWICK_TEST_DATA_DIR "/strength/counts.js"));
        // A new scan has neither cache nor engine state, so it looks up both prefixes again. Its
        // report must equal the one produced after the touch.
        QSignalSpy freshReports(fresh.get(), &WatchtowerScan::reportChanged);
        fresh->scan(false);
        answerFor(one, 200, line(one, "9"));
        answerFor(two, 200, line(two, "0"));
        QTRY_COMPARE_WITH_TIMEOUT(freshReports.count(), 1, answerTimeoutMs);
        QVERIFY(afterTouch == *fresh->report());
        // password-one's two findings share estimate 1 and password-two has estimate 2, so the
        // touch caused no new rating.
        QStringList details;
        for (const Finding& weak : afterTouch.findingsOfKind(FindingKind::Weak)) {
            details << weak.detail;
        }
        QCOMPARE(details, QStringList({"estimate 1", "estimate 1", "estimate 2"})); // two estimates in all
        QCOMPARE(afterTouch.findingsOfKind(FindingKind::Compromised).size(), 2u);
        fresh.reset();

        // A changed password is the only one rated again.
        install(
            {record("i1", 2, one.toStdString()), record("i2", 2, "password-2nd"), record("i3", 1, one.toStdString())});
        // Only the changed password's prefix is asked for; the rest comes from the cache.
        scan->scan(false);
        answerFor(QStringLiteral("password-2nd"), 200, {});
        QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 2, answerTimeoutMs);
        // i2's single finding is weak with estimate 3, the third rating by this scan's engine,
        // while the first weak finding keeps estimate 1.
        const auto weak = scan->report()->findingsFor("i2");
        QCOMPARE(weak.size(), 1u);
        QCOMPARE(weak.front().detail, QStringLiteral("estimate 3"));
        QCOMPARE(scan->report()->findingsOfKind(FindingKind::Weak).front().detail, QStringLiteral("estimate 1"));
    }

    // The breach service stops answering: what this session learnt stays, and after a restart
    // (a fresh scan) the passwords count as unchecked without raising the score.
    void unreachableServiceNeverRaisesTheScore()
    {
        const QString one = QStringLiteral("password-one1"); // 13 characters: not weak
        const QString two = QStringLiteral("password-two2");
        install({record("i1", 1, one.toStdString()), record("i2", 1, two.toStdString())});
        scan->scan(false);
        answerFor(one, 200, line(one, "50251"));
        answerFor(two, 200, line(two, "0"));
        waitForReport();
        const int online = scan->report()->score();
        // The test fixes the score for this vault, one of two passwords listed, at 50.
        QCOMPARE(online, 50);

        const QString three = QStringLiteral("password-new3");
        // i1 keeps its password under a new version and i2 gets a new one whose lookup drops
        // (status 0). i1's cached listing still counts, and i2 is unchecked.
        install({record("i1", 2, one.toStdString()), record("i2", 2, three.toStdString())});
        scan->scan(false);
        answerFor(three, 0, {});
        waitForReport();
        QCOMPARE(scan->report()->findingsOfKind(FindingKind::Compromised).size(), 1u);
        QCOMPARE(scan->report()->unchecked, 1);
        QVERIFY(scan->report()->score() <= online);

        // After a restart nothing is known and nothing answers.
        install({record("i1", 1, one.toStdString()), record("i2", 1, two.toStdString())});
        // A new scan with an empty cache, as after a restart.
        makeScan();
        scan->scan(false);
        answerFor(one, 0, {});
        answerFor(two, 503, {});
        waitForReport();
        const Report& offline = *scan->report();
        QVERIFY(offline.findingsOfKind(FindingKind::Compromised).empty());
        QCOMPARE(offline.unchecked, 2);
        // Unchecked passwords keep allClear false and pin the score at 0, never above the online
        // score.
        QVERIFY(!offline.allClear());
        QVERIFY2(offline.score() <= online, qPrintable(QString::number(offline.score())));
        QCOMPARE(offline.score(), 0);
    }

    // With an empty base nothing is sent. The three items hold two distinct passwords, and
    // unchecked is 2 while all three items count as checked.
    void withoutARangeAddressNothingIsSent()
    {
        makeScan(QString());
        install({record("i1", 1, "password-one"), record("i2", 1, "password-two"), record("i3", 1, "password-one")});
        scan->scan(false);
        waitForReport();
        QVERIFY(range->sent.empty());
        QCOMPARE(scan->report()->unchecked, 2);
        QCOMPARE(scan->report()->checked, 3);
    }
};

// Runs without a GUI; the event loop still turns for the QTRY waits and the scan's slices.
QTEST_GUILESS_MAIN(TestWatchtowerScan)
#include "tst_watchtower_scan.moc"
