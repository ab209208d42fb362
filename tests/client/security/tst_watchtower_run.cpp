/*
 * Drives WatchtowerRun, the asynchronous password review, with a scripted strength estimator and a
 * fake breach service, and checks its Report against sequentialReview, a plain one-pass reference.
 * init gives each test a fresh Strength and run. The run receives estimates through
 * Strength::measured, asks for breach answers through a BreachCheck callback, reports (done,
 * total) progress and finishes by handing over a Report. FakeBreaches can hold answers back and
 * release them in any order, which lets the tests check overlapping lookups, cancelling,
 * restarting and slice-by-slice progress.
 */
#include "client/security/password_verdicts.h"
#include "client/security/strength.h"
#include "client/security/watchtower_run.h"
#include "crypto/initialize.h"
#include "vault/item_display.h"

#include <QHash>
#include <QLocale>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <deque>
#include <memory>

using namespace qh::client;
using namespace qh::client::watchtower;

namespace {

// The upper bound for every wait on the event loop; estimates arrive asynchronously, so each
// report is awaited with QTRY or qWaitFor under this limit.
constexpr int answerTimeoutMs = 60000;
// The source name given to each WatchtowerRun; compromised findings are expected to carry it as
// their detail.
const QString site = QStringLiteral("range.test");

// The stand-in estimator scores a password by its length modulo 5 and warns "length N".
QString stubScript()
{
    // The data-directory macro is pasted next to a string literal, so it must itself expand to a
    // string literal.
    return QStringLiteral(TARNWICK_TEST_DATA_DIR "/strength/answers.js");
}

VaultItem item(const std::string& id, qh::vault::ItemType type, const QString& name,
               std::optional<std::string> password, std::optional<QDateTime> updatedAt = std::nullopt)
{
    VaultItem made;
    made.id = id;
    // The type is stored as its integer value; sequentialReview reviews only items whose type is
    // 0, which logins are and cards and notes are not.
    made.type = std::int32_t(type);
    made.payload = qh::vault::ItemPayload::blank(type);
    made.payload.setString("name", name.toStdString());
    made.payload.setString("password", password);
    made.updatedAt = updatedAt;
    return made;
}

VaultItem login(const std::string& id, const QString& name, std::optional<std::string> password,
                std::optional<QDateTime> updatedAt = std::nullopt)
{
    return item(id, qh::vault::ItemType::Login, name, std::move(password), updatedAt);
}

// Breach answers by password: a count, or no answer at all (a failed request). Unlisted passwords
// are not found. Answers come at once, or wait until the test releases them.
struct FakeBreaches
{
    // A password mapped to nullopt gets no answer, like a failed request; a password missing from
    // the hash is simply not found.
    QHash<QString, std::optional<Breach>> answers;
    bool deferred = false;
    // Held lookups in the order they were asked, each with the completion the run passed in.
    std::deque<std::pair<QString, WatchtowerRun::BreachCompletion>> waiting;
    int asked = 0;
    // The most lookups held at once, used to check that the run overlaps its lookups and caps
    // them.
    std::size_t mostWaiting = 0;

    WatchtowerRun::BreachCheck check()
    {
        // The callback captures this, so the FakeBreaches must stay alive as long as the run may
        // call it or its held completions may be released.
        return [this](const QString& password, WatchtowerRun::BreachCompletion completion) {
            ++asked;
            if (deferred) {
                waiting.emplace_back(password, std::move(completion));
                mostWaiting = std::max(mostWaiting, waiting.size());
                return;
            }
            // Without deferral the completion runs inside the call, before check returns, so the
            // run must accept answers that arrive synchronously.
            completion(answerFor(password));
        };
    }

    // Listed passwords give their stored answer, including nullopt for a failed request; any other
    // password gives found false and count 0.
    std::optional<Breach> answerFor(const QString& password) const { return answers.value(password, Breach{false, 0}); }

    void release(std::size_t at)
    {
        // The entry is moved out and erased before the completion runs, because the completion can
        // make the run ask again and push new entries onto waiting.
        auto [password, completion] = std::move(waiting[at]);
        waiting.erase(waiting.begin() + qsizetype(at));
        completion(answerFor(password));
    }
};

struct Outcome
{
    // Stays empty until the run's completion fires, so has_value tells whether the run finished.
    std::optional<Report> report;
    std::vector<std::pair<int, int>> progress;
};

// The review done the plain way, one password after another: what the run must produce
// whatever order its answers come in.
Report sequentialReview(const std::vector<VaultItem>& items, const QDateTime& now, const FakeBreaches* breaches)
{
    // One distinct password with the items that use it, so each password is rated and looked up
    // once for all of them.
    struct Group
    {
        QString password;
        std::vector<const VaultItem*> members;
    };
    Report report;
    std::vector<Group> groups;
    std::vector<const VaultItem*> aging;
    for (const VaultItem& each : items) {
        const auto password = each.payload.string("password");
        // Only type-0 items with a non-empty password are reviewed; cards, notes and empty or
        // missing passwords neither count as checked nor produce findings.
        if (each.type != 0 || !password || password->empty()) {
            continue;
        }
        ++report.checked;
        const QString text = QString::fromStdString(*password);
        // Linear search keeps the groups in the order their password first appears, and that order
        // fixes the order of the findings.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.password == text; });
        if (group == groups.end()) {
            groups.push_back(Group{text, {}});
            group = groups.end() - 1;
        }
        group->members.push_back(&each);
        // Strictly older than 365 days before now: an item changed exactly a year ago is not
        // aging.
        if (each.updatedAt && *each.updatedAt < now.addDays(-365)) {
            aging.push_back(&each);
        }
    }
    const auto add = [&](const Group& group, FindingKind kind, const QString& message, const QString& detail) {
        for (const VaultItem* member : group.members) {
            report.findings.push_back(Finding{kind, member->id, itemTitle(*member), message, detail});
        }
    };
    for (const Group& group : groups) {
        // Stub scores 0, 1 and 2 give Very weak, Weak or Fair with a length warning, while 3 and 4
        // give no finding; for example, weakish has 7 characters, score 2, and so is Fair.
        const int score = int(group.password.size() % 5);
        if (group.members.size() > 1) {
            add(group, FindingKind::Reused, QStringLiteral("Reused across %1 items.").arg(group.members.size()), {});
        }
        if (score < 3) {
            const char* labels[] = {"Very weak", "Weak", "Fair"};
            add(group, FindingKind::Weak, QString::fromLatin1(labels[score]) + QStringLiteral(" password."),
                QStringLiteral("length %1").arg(group.password.size()));
        }
        // A null pointer models a run without a breach check: no compromised findings and nothing
        // unchecked.
        if (breaches) {
            const auto answer = breaches->answerFor(group.password);
            if (!answer) {
                // unchecked counts passwords with no answer, once per group, while uncheckedItems
                // lists every item that uses such a password.
                ++report.unchecked;
                for (const VaultItem* member : group.members) {
                    report.uncheckedItems.push_back(member->id);
                }
            } else if (answer->found) {
                // The count is written with English group separators, so 1234567 becomes
                // 1,234,567, and the detail names the source.
                add(group, FindingKind::Compromised,
                    QStringLiteral("Found in known breaches (%1 times).")
                        .arg(QLocale(QLocale::English).toString(qlonglong(answer->count))),
                    site);
            }
        }
    }
    // Aging findings come after all the per-password findings, in vault order.
    for (const VaultItem* old : aging) {
        report.findings.push_back(Finding{FindingKind::Aging,
                                          old->id,
                                          itemTitle(*old),
                                          QStringLiteral("Password hasn't been changed in over a year."),
                                          {}});
    }
    return report;
}

// Renders a report as text so that a failed QCOMPARE shows which finding differs; tests that need
// exact equality also compare with ==.
QString describe(const Report& report)
{
    QStringList unchecked;
    for (const std::string& itemId : report.uncheckedItems) {
        unchecked << QString::fromStdString(itemId);
    }
    QStringList lines{QStringLiteral("checked %1 unchecked %2 (%3)")
                          .arg(report.checked)
                          .arg(report.unchecked)
                          .arg(unchecked.join(QLatin1Char(' ')))};
    for (const Finding& f : report.findings) {
        lines << QStringLiteral("%1 %2 [%3] %4 | %5")
                     .arg(kindLabel(f.kind), QString::fromStdString(f.itemId), f.title, f.message, f.detail);
    }
    return lines.join(u'\n');
}

} // namespace

class TestWatchtowerRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<Strength> strength;
    std::unique_ptr<WatchtowerRun> run;
    // A fixed clock passed to every run, so which items are aging never depends on when the tests
    // run.
    QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

    void makeRun(const QString& script = stubScript())
    {
        // The old run goes before its Strength is replaced, so a run never outlives the estimator
        // it was given; the connection delivers each estimate to the new run.
        run.reset();
        strength = std::make_unique<Strength>(script);
        run = std::make_unique<WatchtowerRun>(*strength, site);
        connect(strength.get(), &Strength::measured, run.get(), &WatchtowerRun::onMeasured);
    }

    std::shared_ptr<Outcome> start(const std::vector<VaultItem>& items, WatchtowerRun::BreachCheck check)
    {
        // The callbacks hold the Outcome by shared pointer, so it stays valid however long the run
        // keeps them; the ItemVersions argument is ignored.
        auto outcome = std::make_shared<Outcome>();
        run->start(
            items, now, std::move(check),
            [outcome](int done, int total) { outcome->progress.emplace_back(done, total); },
            [outcome](Report report, WatchtowerRun::ItemVersions) { outcome->report = std::move(report); });
        return outcome;
    }

    static void checkProgress(const Outcome& outcome, int groups)
    {
        // A run over g groups must report (0, g) once and then (i, g) for each i up to g, in
        // order, with no extra or repeated calls.
        QCOMPARE(outcome.progress.size(), std::size_t(groups + 1));
        for (int i = 0; i <= groups; ++i) {
            QCOMPARE(outcome.progress[std::size_t(i)], std::make_pair(i, groups));
        }
    }

    // Every kind of finding and of item the review has to tell apart.
    std::vector<VaultItem> fixtureVault() const
    {
        using qh::vault::ItemType;
        // The aging boundary the fixture items are placed around.
        const QDateTime yearAgo = now.addDays(-365);
        return {
            login("mail", "Mail", "reused-pw", now.addDays(-10)),
            item("card", ItemType::Card, "Visa", "weak1", yearAgo.addDays(-100)), // cards are not reviewed
            login("bank", "Bank", "reused-pw", yearAgo.addSecs(-1)),
            login("forum", "Forum", "weak1"),
            item("note", ItemType::Note, "Notes", std::nullopt),
            login("empty", "Empty", "", yearAgo.addDays(-3)),
            login("nopw", "No password", std::nullopt),
            login("shop", "Shop", "shop-12"),
            login("blank", "  ", "clean-pw!", yearAgo), // exactly a year old: not aging yet
            login("old", "Old", "weakish", now.addDays(-400)),
            login("old2", "Old too", "weakish"),
        };
    }

    FakeBreaches fixtureBreaches() const
    {
        // weak1 is found in breaches and shop-12 gets no answer; every other fixture password is
        // not found.
        FakeBreaches breaches;
        breaches.answers.insert(QStringLiteral("weak1"), Breach{true, 1234567});
        breaches.answers.insert(QStringLiteral("shop-12"), std::nullopt);
        return breaches;
    }

private slots:
    // Crypto setup runs once, before the first test.
    void initTestCase() { qh::crypto::ensureInitialized(); }
    // Every test starts with a fresh Strength and run that use the stub script.
    void init() { makeRun(); }
    void cleanup()
    {
        // The run is destroyed before the Strength it was built on.
        run.reset();
        strength.reset();
    }

    void fixtureVaultFindings()
    {
        FakeBreaches breaches = fixtureBreaches();
        const auto outcome = start(fixtureVault(), breaches.check());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->report.has_value(), answerTimeoutMs);

        const QString reused = QStringLiteral("Reused across 2 items.");
        const QString aging = QStringLiteral("Password hasn't been changed in over a year.");
        // The findings come per password in first-seen order, each group giving reused, then weak,
        // then compromised, with aging for bank and old at the end; blank's clean-pw! has 9
        // characters, score 4, and so gives nothing.
        const std::vector<Finding> expected{
            {FindingKind::Reused, "mail", "Mail", reused, {}},
            {FindingKind::Reused, "bank", "Bank", reused, {}},
            {FindingKind::Weak, "forum", "Forum", "Very weak password.", "length 5"},
            {FindingKind::Compromised, "forum", "Forum", "Found in known breaches (1,234,567 times).", site},
            {FindingKind::Weak, "shop", "Shop", "Fair password.", "length 7"},
            {FindingKind::Reused, "old", "Old", reused, {}},
            {FindingKind::Reused, "old2", "Old too", reused, {}},
            {FindingKind::Weak, "old", "Old", "Fair password.", "length 7"},
            {FindingKind::Weak, "old2", "Old too", "Fair password.", "length 7"},
            {FindingKind::Aging, "bank", "Bank", aging, {}},
            {FindingKind::Aging, "old", "Old", aging, {}},
        };
        // Seven checked: mail, bank, forum, shop, blank, old and old2; one unchecked for the
        // single unanswered password, shop-12.
        QCOMPARE(describe(*outcome->report), describe(Report{expected, 7, 1, {"shop"}}));
        QCOMPARE(breaches.asked, 5); // once per distinct password
        // There are five distinct passwords, so progress runs from (0, 5) to (5, 5). The score of
        // 37 fits the weights above: four reused items at 0.6 plus forum and shop at 1 each give
        // 4.4, and 100 × (1 − 4.4/7) ≈ 37.
        checkProgress(*outcome, 5);
        // Shop's weak password could not be looked up: it counts as compromised.
        QCOMPARE(outcome->report->score(), 37);
    }

    void sameWordThreeTimes()
    {
        FakeBreaches breaches;
        const auto outcome =
            start({login("a", "A", "abcdef"), login("b", "B", "abcdef"), login("c", "C", "abcdef")}, breaches.check());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->report.has_value(), answerTimeoutMs);
        QCOMPARE(breaches.asked, 1);
        QCOMPARE(outcome->report->findingsOfKind(FindingKind::Reused).size(), 3u);
        QCOMPARE(outcome->report->findingsOfKind(FindingKind::Reused).front().message,
                 QStringLiteral("Reused across 3 items."));
        QCOMPARE(outcome->report->findingsOfKind(FindingKind::Weak).size(), 3u);
        checkProgress(*outcome, 1);
    }

    void nothingToReview_data()
    {
        QTest::addColumn<std::vector<VaultItem>>("items");
        QTest::newRow("empty vault") << std::vector<VaultItem>{};
        // Items that never reach the estimator: logins with an empty or missing password, and a
        // note that has one.
        QTest::newRow("only empty passwords and notes") << std::vector<VaultItem>{
            login("a", "A", ""), login("b", "B", std::nullopt), item("n", qh::vault::ItemType::Note, "N", "weak1")};
    }

    void nothingToReview()
    {
        QFETCH(std::vector<VaultItem>, items);
        FakeBreaches breaches;
        const auto outcome = start(items, breaches.check());
        // With nothing to review, the completion runs inside start, so the report is there without
        // waiting.
        QVERIFY(outcome->report.has_value()); // nothing to wait for
        QCOMPARE(outcome->report->checked, 0);
        QVERIFY(outcome->report->findings.empty());
        QCOMPARE(outcome->report->score(), 100);
        QCOMPARE(breaches.asked, 0);
        checkProgress(*outcome, 0);
    }

    void withoutBreachCheck()
    {
        // An empty BreachCheck means no lookups at all, and the report must then match the
        // reference built without breaches.
        const auto outcome = start(fixtureVault(), {});
        QTRY_VERIFY_WITH_TIMEOUT(outcome->report.has_value(), answerTimeoutMs);
        QVERIFY(outcome->report->findingsOfKind(FindingKind::Compromised).empty());
        QCOMPARE(outcome->report->unchecked, 0);
        QCOMPARE(describe(*outcome->report), describe(sequentialReview(fixtureVault(), now, nullptr)));
    }

    void missingEstimatorRatesEverythingVeryWeak()
    {
        // The warning is registered before makeRun, so it counts as expected wherever the new run
        // brings it out.
        QTest::ignoreMessage(QtWarningMsg, "Strength: the zxcvbn bundle is missing");
        makeRun(QStringLiteral(":/no/such/script.js"));
        FakeBreaches breaches;
        const auto outcome =
            start({login("a", "A", "Correct-Horse-Battery-9"), login("b", "B", "x")}, breaches.check());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->report.has_value(), answerTimeoutMs);
        // Without an estimator, both the long mixed password and the one-letter one are rated Very
        // weak, and no warning text reaches the detail.
        const auto weak = outcome->report->findingsOfKind(FindingKind::Weak);
        QCOMPARE(weak.size(), 2u);
        for (const Finding& finding : weak) {
            QCOMPARE(finding.message, QStringLiteral("Very weak password."));
            QCOMPARE(finding.detail, QString());
        }
    }

    // Lookups of later passwords start while earlier ones wait; whatever order their answers
    // come back in, the report is the plain sequential one, finding for finding.
    void answersInAnyOrderGiveTheSequentialReport_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("logins");
        for (const quint32 seed : {1u, 2u, 3u, 4u}) {
            // Four seeded runs over 300 logins, then one run too small to fill the lookahead and
            // one longer than three reading slices.
            QTest::addRow("seed %u", seed) << seed << 300;
        }
        QTest::newRow("fewer passwords than the lookahead") << 9u << 12;
        QTest::newRow("more logins than are read in one go") << 11u << int(3 * WatchtowerRun::itemsPerSlice + 7);
    }

    void answersInAnyOrderGiveTheSequentialReport()
    {
        QFETCH(quint32, seed);
        QFETCH(int, logins);
        QRandomGenerator random(seed);
        std::vector<VaultItem> items;
        FakeBreaches breaches;
        for (int i = 0; i < logins; ++i) {
            const std::string id = "item-" + std::to_string(i);
            // A small pool makes reuse common; lengths spread over every score.
            const int pick = int(random.bounded(logins / 2 + 1));
            std::string password =
                pick % 17 == 0 ? std::string() : "pw" + std::string(std::size_t(pick % 9), '*') + std::to_string(pick);
            // About one item in ten is a card, which the review ignores.
            const auto type = random.bounded(10) == 0 ? qh::vault::ItemType::Card : qh::vault::ItemType::Login;
            // Change times fall within 100 seconds either side of the one-year mark, so items land
            // on both sides of the aging boundary.
            const QDateTime updated = now.addDays(-365).addSecs(qint64(random.bounded(200)) - 100);
            items.push_back(item(id, type, QStringLiteral("Item %1").arg(i), password, updated));
            // One password in six is found, one fails and the rest are not found; a later pick of
            // the same password overwrites the earlier answer, since QHash::insert replaces.
            switch (random.bounded(6)) {
            case 0:
                breaches.answers.insert(QString::fromStdString(password),
                                        Breach{true, qint64(random.bounded(100000)) + 1});
                break;
            case 1:
                breaches.answers.insert(QString::fromStdString(password), std::nullopt);
                break;
            default:
                break;
            }
        }
        // Set only after the answers are filled in; from here on, every lookup waits in the queue
        // until it is released.
        breaches.deferred = true;

        const auto outcome = start(items, breaches.check());
        while (!outcome->report) {
            // Two times in three a random held lookup is answered, so answers come back out of
            // order; otherwise a short wait lets estimates arrive through the event loop.
            if (!breaches.waiting.empty() && random.bounded(3) != 0) {
                breaches.release(random.bounded(quint32(breaches.waiting.size())));
            } else {
                QTest::qWait(1);
            }
            // Each round must end with the report done or some lookup held; if neither happens
            // within the timeout, the test fails instead of looping forever.
            QVERIFY(QTest::qWaitFor([&] { return outcome->report || !breaches.waiting.empty(); }, answerTimeoutMs));
        }

        const Report expected = sequentialReview(items, now, &breaches);
        QCOMPARE(describe(*outcome->report), describe(expected));
        // == compares the reports as values, apart from how describe renders them.
        QVERIFY(*outcome->report == expected);
        checkProgress(*outcome, int(outcome->progress.back().second));
        // More than one held lookup at a time shows that lookups overlap, and none beyond
        // lookupsAhead shows that the run caps how many are open.
        QVERIFY(breaches.mostWaiting > 1);
        QVERIFY(breaches.mostWaiting <= std::size_t(WatchtowerRun::lookupsAhead));
    }

    // A rescan of passwords the session has already rated and looked up has nothing to wait for:
    // it still turns them into findings a slice per event-loop turn, so that the window never
    // stalls for the whole vault, and it reports exactly what the first pass did.
    void knownPasswordsFinishASliceAPerTurn()
    {
        // Shared by both runs below: the second run is expected to find every password already
        // rated and looked up by the first.
        PasswordVerdicts verdicts;
        // Replaces the run from init with one that uses the verdicts; the connection has to be
        // made again for the new object.
        run = std::make_unique<WatchtowerRun>(*strength, site, &verdicts);
        connect(strength.get(), &Strength::measured, run.get(), &WatchtowerRun::onMeasured);
        std::vector<VaultItem> items;
        FakeBreaches breaches;
        // Enough logins that the groups span more than two slices.
        const int logins = int(2 * WatchtowerRun::groupsPerSlice + 40);
        for (int i = 0; i < logins; ++i) {
            // Every tenth login shares the password of the one before it.
            const int pick = i % 10 == 9 ? i - 1 : i;
            const std::string password = "pw" + std::string(std::size_t(pick % 7), '*') + std::to_string(pick);
            items.push_back(login("item-" + std::to_string(i), QStringLiteral("Item %1").arg(i), password,
                                  now.addDays(i % 3 == 0 ? -400 : -4)));
            // Passwords whose pick is divisible by 11 are found with count pick + 1, so pick 0
            // gives a count of 1.
            if (pick % 11 == 0) {
                breaches.answers.insert(QString::fromStdString(password), Breach{true, pick + 1});
            }
        }
        const auto first = start(items, breaches.check());
        QTRY_VERIFY_WITH_TIMEOUT(first->report.has_value(), answerTimeoutMs);
        // The lookups made by the first run; the second run must add none.
        const int asked = breaches.asked;

        // Progress follows every group: count the calls between two returns to the event loop.
        auto outcome = std::make_shared<Outcome>();
        // Progress calls since the last return to the event loop, the largest such count, and
        // whether a zero-delay timer is already queued to end the current turn.
        std::size_t inThisTurn = 0;
        std::size_t mostInATurn = 0;
        bool turnMarked = false;
        run->start(
            items, now, breaches.check(),
            [&, outcome](int done, int total) {
                outcome->progress.emplace_back(done, total);
                if (!turnMarked) {
                    turnMarked = true;
                    // A zero-delay timer fires only once control is back in the event loop, so it
                    // resets the count at the boundary between turns.
                    QTimer::singleShot(0, this, [&] {
                        turnMarked = false;
                        inThisTurn = 0;
                    });
                }
                mostInATurn = std::max(mostInATurn, ++inThisTurn);
            },
            [outcome](Report report, WatchtowerRun::ItemVersions) { outcome->report = std::move(report); });
        QTRY_VERIFY_WITH_TIMEOUT(outcome->report.has_value(), answerTimeoutMs);

        // No new lookups: the shared verdicts already hold every answer.
        QCOMPARE(breaches.asked, asked);
        QVERIFY(mostInATurn <= WatchtowerRun::groupsPerSlice + 1); // and the (0, total) that opens the run
        QCOMPARE(describe(*outcome->report), describe(*first->report));
        QVERIFY(*outcome->report == *first->report);
        QCOMPARE(describe(*outcome->report), describe(sequentialReview(items, now, &breaches)));
        checkProgress(*outcome, int(outcome->progress.back().second));
    }

    void cancelDropsLateAnswers()
    {
        FakeBreaches breaches = fixtureBreaches();
        breaches.deferred = true;
        const auto first = start(fixtureVault(), breaches.check());
        // start itself issues lookups, so some are already held before the test cancels.
        QVERIFY(!breaches.waiting.empty());
        run->cancel();
        while (!breaches.waiting.empty()) {
            // The held answers reach a cancelled run, which must drop them.
            breaches.release(0);
        }
        QTest::qWait(50); // estimates still on their way are dropped as well
        QVERIFY(!first->report.has_value());

        // The next run is not confused by the answers of the one before.
        breaches.deferred = false;
        // The same breaches object, now answering at once; its earlier entries have all been
        // released and removed from waiting.
        const auto second = start(fixtureVault(), breaches.check());
        QTRY_VERIFY_WITH_TIMEOUT(second->report.has_value(), answerTimeoutMs);
        QCOMPARE(describe(*second->report), describe(sequentialReview(fixtureVault(), now, &breaches)));
        QVERIFY(!first->report.has_value());
    }

    void startingAgainReplacesTheRun()
    {
        FakeBreaches breaches;
        breaches.deferred = true;
        const auto first = start(fixtureVault(), breaches.check());
        FakeBreaches quick;
        // Starting again without cancel replaces the first run while that run's lookups are still
        // held.
        const auto second = start({login("only", "Only", "abcdefgh")}, quick.check());
        // The first run's answers arrive only after the replacement and must not produce its
        // report.
        while (!breaches.waiting.empty()) {
            breaches.release(0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(second->report.has_value(), answerTimeoutMs);
        QCOMPARE(second->report->checked, 1);
        // abcdefgh has 8 characters, score 3, and quick has no answers, so the lone item gives no
        // finding.
        QVERIFY(second->report->findings.empty());
        QVERIFY(!first->report.has_value());
    }
};

// Creates only a core application object, whose event loop the timers and waits need; nothing here
// needs a GUI.
QTEST_GUILESS_MAIN(TestWatchtowerRun)
#include "tst_watchtower_run.moc"
