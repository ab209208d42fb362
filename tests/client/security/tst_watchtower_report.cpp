/*
 * Checks how a Report turns findings and unchecked items into a 0–100 score and a letter grade,
 * and how single findings are rendered as text. It also checks how findings are picked out by kind
 * and by item, how a password becomes a SHA-1 range key, and how a range response body becomes a
 * Breach. Most cases are data-driven: each _data slot declares columns and adds rows, and QTest
 * runs the slot of the same name once per row, which reads the row back with QFETCH. The helpers
 * build a Report from a compact letter notation, so each row stays on one line.
 */
#include "client/security/breach_range.h"
#include "client/security/watchtower_report.h"

#include <QCryptographicHash>
#include <QTest>

using namespace qh::client::watchtower;

namespace {

// The title is the item id itself, with a fixed message and an empty detail, so only the kind and
// the item matter in the tests below.
Finding finding(FindingKind kind, const std::string& itemId)
{
    return Finding{kind, itemId, QString::fromStdString(itemId), QStringLiteral("m"), {}};
}

// Kinds are spelled as letters: C, W, R, A; one string per item.
Report reportOf(int checked, const QStringList& flagged)
{
    Report report;
    report.checked = checked;
    // Items are numbered from 1 as item-1, item-2 and so on, and each letter adds one finding to
    // its item; "RWA" gives item-1 three findings of kinds 2, 1 and 3.
    int item = 0;
    for (const QString& kinds : flagged) {
        ++item;
        for (const QChar kind : kinds) {
            // The letter's index becomes the enum value, so the letter order must follow
            // FindingKind's order: Compromised 0, Weak 1, Reused 2, Aging 3, as kindLabels and
            // findingsFor pin down.
            const int value = QStringLiteral("CWRA").indexOf(kind);
            report.findings.push_back(finding(FindingKind(value), "item-" + std::to_string(item)));
        }
    }
    return report;
}

} // namespace

class TestWatchtowerReport : public QObject
{
    Q_OBJECT

private slots:
    // The expected scores fit a penalty per flagged item, by its worst kind: 1 for compromised,
    // 0.6 for weak or reused and 0.25 for aging. The penalties are summed, divided by checked,
    // taken off 100, rounded half up and floored at 0; for example, one weak of four gives 100 ×
    // (1 − 0.6/4) = 85.
    void score_data()
    {
        QTest::addColumn<int>("checked");
        QTest::addColumn<QStringList>("flagged");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("grade");

        // With nothing checked there is nothing to divide by, and the row expects a full score,
        // not a failure.
        QTest::newRow("nothing checked") << 0 << QStringList{} << 100 << "A";
        QTest::newRow("all clean") << 7 << QStringList{} << 100 << "A";
        QTest::newRow("one weak of four") << 4 << QStringList{"W"} << 85 << "B";
        QTest::newRow("one compromised of four") << 4 << QStringList{"C"} << 75 << "C";
        // 1 for the compromised item plus 0.25 for the aging one gives 100 × (1 − 1.25/10) = 87.5,
        // which rounds up to 88.
        QTest::newRow("compromised and aging of ten, half rounds up") << 10 << QStringList{"C", "A"} << 88 << "B";
        // The worst kind of RWA is weak, so the item costs 0.6, the same as the single-weak row,
        // and not the three penalties added together.
        QTest::newRow("an item counts once, by its worst kind") << 4 << QStringList{"RWA"} << 85 << "B";
        QTest::newRow("compromised beats every other kind") << 4 << QStringList{"ARWC"} << 75 << "C";
        QTest::newRow("one reused of two") << 2 << QStringList{"R"} << 70 << "C";
        // 100 × (1 − 0.5/3) ≈ 83.3, which rounds down to 83.
        QTest::newRow("two aging of three") << 3 << QStringList{"A", "A"} << 83 << "B";
        QTest::newRow("all compromised") << 3 << QStringList{"C", "C", "C"} << 0 << "F";
        // 100 × (1 − 5 × 0.6/5) = 40, below 60 and so an F.
        QTest::newRow("all weak") << 5 << QStringList{"W", "W", "W", "W", "W"} << 40 << "F";
        // Two compromised items against one checked would give 100 × (1 − 2) = −100; the score
        // stops at 0.
        QTest::newRow("more flagged items than checked clamps at zero") << 1 << QStringList{"C", "C"} << 0 << "F";
        // 99.87 by the formula: a finding keeps the score below 100 and the grade below A.
        QTest::newRow("two compromised and three weak of 3,007")
            << 3007 << QStringList{"C", "C", "W", "W", "W"} << 99 << "B";
        // 100 × (1 − 0.6/11) ≈ 94.5 rounds to 95, yet the grade is B, while gradeFor(95) alone
        // gives A: with any finding present the grade stays below A.
        QTest::newRow("one weak of eleven, 95 by the formula") << 11 << QStringList{"W"} << 95 << "B";
    }

    // score() and grade() are both read from the same Report, so each row pins the pair together.
    void score()
    {
        QFETCH(int, checked);
        QFETCH(QStringList, flagged);
        QFETCH(int, score);
        QFETCH(QString, grade);
        const Report report = reportOf(checked, flagged);
        QCOMPARE(report.score(), score);
        QCOMPARE(report.grade(), grade);
    }

    // A password the breach service could not be asked about counts as compromised: an
    // unreachable service never raises the score.
    void uncheckedNeverScoresBetter_data()
    {
        QTest::addColumn<int>("checked");
        QTest::addColumn<QStringList>("flagged");
        QTest::addColumn<QStringList>("unchecked"); // item numbers, as reportOf counts them
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("grade");

        // Item 1 has no finding but is unchecked, and it costs as much as a compromised item: 100
        // × (1 − 1/4) = 75.
        QTest::newRow("one unflagged of four") << 4 << QStringList{} << QStringList{"1"} << 75 << "C";
        // Item 1 is both weak and unchecked; only the worse of the two counts, so the score is
        // still 75 and not lower.
        QTest::newRow("a weak one of four") << 4 << QStringList{"W"} << QStringList{"1"} << 75 << "C";
        QTest::newRow("a compromised one stays as it was") << 4 << QStringList{"C"} << QStringList{"1"} << 75 << "C";
        // Two different items: 0.6 for weak item-1 plus 1 for unchecked item-2 gives 100 × (1 −
        // 1.6/4) = 60, a D.
        QTest::newRow("weak and another unchecked") << 4 << QStringList{"W"} << QStringList{"2"} << 60 << "D";
        // 1/3000 leaves 99.97, which one unchecked item holds at 99 with grade B, just as a
        // finding does.
        QTest::newRow("one of 3,000, 99.97 by the formula") << 3000 << QStringList{} << QStringList{"1"} << 99 << "B";
        QTest::newRow("all of them") << 2 << QStringList{} << QStringList{"1", "2"} << 0 << "F";
    }

    void uncheckedNeverScoresBetter()
    {
        QFETCH(int, checked);
        QFETCH(QStringList, flagged);
        QFETCH(QStringList, unchecked);
        QFETCH(int, score);
        QFETCH(QString, grade);
        // The unchecked ids use reportOf's item-N spelling, so an item that is both flagged and
        // unchecked is taken as the same item; the count is set apart from the list because the
        // test fills both fields by hand.
        Report report = reportOf(checked, flagged);
        for (const QString& item : unchecked) {
            report.uncheckedItems.push_back("item-" + item.toStdString());
        }
        report.unchecked = int(unchecked.size());
        // Any unchecked item keeps the report from being all clear, even when it has no findings.
        QVERIFY(!report.allClear());
        QCOMPARE(report.score(), score);
        QCOMPARE(report.grade(), grade);
    }

    // The kind column holds the enum value. For 0 (Compromised) the detail is shown as its source;
    // for 1 (Weak) it follows the message as it is. An empty detail leaves the message alone.
    void findingLines_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("line");

        QTest::newRow("breach names its source") << 0 << "range.example" << "Found. Source: range.example.";
        QTest::newRow("weak with the estimator's warning") << 1 << "A common word." << "Found. A common word.";
        QTest::newRow("without a detail") << 2 << "" << "Found.";
    }

    void findingLines()
    {
        QFETCH(int, kind);
        QFETCH(QString, detail);
        QFETCH(QString, line);
        QCOMPARE(
            findingLine(Finding{FindingKind(kind), "i", QStringLiteral("Title"), QStringLiteral("Found."), detail}),
            line);
    }

    // Each row pins one edge of a band: A from 90, B from 80, C from 70, D from 60 and F below;
    // addRow names every row after its score.
    void gradeBoundaries_data()
    {
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("grade");
        for (const auto& [score, grade] : std::initializer_list<std::pair<int, const char*>>{{100, "A"},
                                                                                             {90, "A"},
                                                                                             {89, "B"},
                                                                                             {80, "B"},
                                                                                             {79, "C"},
                                                                                             {70, "C"},
                                                                                             {69, "D"},
                                                                                             {60, "D"},
                                                                                             {59, "F"},
                                                                                             {0, "F"}}) {
            QTest::addRow("%d", score) << score << QString::fromLatin1(grade);
        }
    }

    void gradeBoundaries()
    {
        QFETCH(int, score);
        QFETCH(QString, grade);
        // gradeFor goes by the score alone, with no findings to hold it below A, so 90 and 100
        // give A here.
        QCOMPARE(gradeFor(score), grade);
    }

    void findingsByKindAndItem()
    {
        Report report;
        report.checked = 3;
        // Item a has reused, weak and aging findings, b has reused, weak and compromised, and c
        // has aging only; they are stored out of kind order so the sorting below is put to work.
        report.findings = {finding(FindingKind::Reused, "a"),      finding(FindingKind::Reused, "b"),
                           finding(FindingKind::Weak, "a"),        finding(FindingKind::Weak, "b"),
                           finding(FindingKind::Compromised, "b"), finding(FindingKind::Aging, "a"),
                           finding(FindingKind::Aging, "c")};

        // findingsOfKind keeps the order in which the findings were stored, so a comes before b.
        const auto reused = report.findingsOfKind(FindingKind::Reused);
        QCOMPARE(reused.size(), 2u);
        QCOMPARE(reused[0].itemId, std::string("a"));
        QCOMPARE(reused[1].itemId, std::string("b"));
        // A default Report has no findings and gives an empty result.
        QVERIFY(Report{}.findingsOfKind(FindingKind::Weak).empty());

        // Kind order, whatever order the run produced them in.
        const auto forB = report.findingsFor("b");
        QCOMPARE(forB.size(), 3u);
        QCOMPARE(forB[0].kind, FindingKind::Compromised);
        QCOMPARE(forB[1].kind, FindingKind::Weak);
        QCOMPARE(forB[2].kind, FindingKind::Reused);
        QVERIFY(report.findingsFor("unknown").empty());

        // worstKinds maps each item that has findings to its lowest-numbered kind: a has reused,
        // weak and aging and gets Weak.
        const auto worst = report.worstKinds();
        QCOMPARE(worst.size(), 3u);
        QCOMPARE(worst.at("a"), FindingKind::Weak);
        QCOMPARE(worst.at("b"), FindingKind::Compromised);
        QCOMPARE(worst.at("c"), FindingKind::Aging);
    }

    void kindLabels()
    {
        QCOMPARE(kindLabel(FindingKind::Compromised), QStringLiteral("Compromised"));
        QCOMPARE(kindLabel(FindingKind::Weak), QStringLiteral("Weak"));
        QCOMPARE(kindLabel(FindingKind::Reused), QStringLiteral("Reused"));
        QCOMPARE(kindLabel(FindingKind::Aging), QStringLiteral("Aging"));
        // Values outside the four kinds, above or below, give an empty label.
        QCOMPARE(kindLabel(FindingKind(4)), QString());
        QCOMPARE(kindLabel(FindingKind(-1)), QString());
    }

    void rangeKey()
    {
        // SHA-1("password") = 5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8
        const RangeKey key = rangeKeyFor(QStringLiteral("password"));
        // The 40 upper-case hex digits of the SHA-1 are split: the first five form the prefix and
        // the remaining 35 the suffix.
        QCOMPARE(key.prefix, QStringLiteral("5BAA6"));
        QCOMPARE(key.suffix, QStringLiteral("1E4C9B93F3F0682250B6CF8331B7EE68FD8"));
        // The UTF-8 bytes are hashed, not the UTF-16 text.
        const QByteArray hash =
            QCryptographicHash::hash(QStringLiteral("pässwörd✓").toUtf8(), QCryptographicHash::Sha1).toHex().toUpper();
        const RangeKey wide = rangeKeyFor(QStringLiteral("pässwörd✓"));
        // Joining prefix and suffix gives back the whole upper-case hex digest, so nothing is lost
        // between the two parts.
        QCOMPARE(wide.prefix + wide.suffix, QString::fromLatin1(hash));
    }

    void parseRange_data()
    {
        const QByteArray suffix = "1E4C9B93F3F0682250B6CF8331B7EE68FD8";
        // A body is lines of SUFFIX:COUNT. The rows pin that lines may end in CRLF or LF or, on
        // the last line, in nothing, that hex case is ignored on both sides, that spaces around
        // the parts are trimmed, and that only the first line with a matching suffix is used.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("found");
        QTest::addColumn<qint64>("count");

        const QString s = QString::fromLatin1(suffix);
        QTest::newRow("match among others, CRLF") << QByteArray("0000000000000000000000000000000000A:3\r\n" + suffix +
                                                                ":24230577\r\nFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:1")
                                                  << s << true << qint64(24230577);
        QTest::newRow("last line without line feed") << QByteArray("AAA:1\n" + suffix + ":2") << s << true << qint64(2);
        // A count of 0 is a padding line and is not a hit.
        QTest::newRow("padding line") << QByteArray(suffix + ":0") << s << false << qint64(0);
        QTest::newRow("lower-case line matches") << QByteArray(suffix.toLower() + ":5") << s << true << qint64(5);
        QTest::newRow("lower-case suffix matches") << QByteArray(suffix + ":5") << s.toLower() << true << qint64(5);
        QTest::newRow("spaces around") << QByteArray("  " + suffix + ": 12 \n") << s << true << qint64(12);
        QTest::newRow("absent") << QByteArray("0000000000000000000000000000000000A:3") << s << false << qint64(0);
        QTest::newRow("empty body") << QByteArray() << s << false << qint64(0);
        QTest::newRow("no colon") << QByteArray(suffix + " 12") << s << false << qint64(0);
        QTest::newRow("three parts") << QByteArray(suffix + ":12:1") << s << false << qint64(0);
        // The first line with the suffix decides, and its unparsable count ends the lookup as not
        // found instead of moving on to the :7 line.
        QTest::newRow("count not a number stops the search")
            << QByteArray(suffix + ":many\n" + suffix + ":7") << s << false << qint64(0);
        // The first line's count of 0 decides, so the later :7 never counts.
        QTest::newRow("first matching line wins")
            << QByteArray(suffix + ":0\n" + suffix + ":7") << s << false << qint64(0);
        // Twenty nines exceed qint64, so the count is rejected and the result is not found with
        // count 0; the next row shows the largest qint64 is still accepted.
        QTest::newRow("count overflows") << QByteArray(suffix + ":99999999999999999999") << s << false << qint64(0);
        QTest::newRow("largest count") << QByteArray(suffix + ":9223372036854775807") << s << true
                                       << qint64(9223372036854775807LL);
        QTest::newRow("negative count") << QByteArray(suffix + ":-4") << s << false << qint64(-4);
        // A body not in the line format has no matching line and reads as not found.
        QTest::newRow("html") << QByteArray("<html><body>Service unavailable</body></html>") << s << false << qint64(0);
    }

    void parseRange()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, suffix);
        QFETCH(bool, found);
        QFETCH(qint64, count);
        // The namespace is spelled out because this slot has the same name as the free function.
        const Breach breach = qh::client::watchtower::parseRange(body, suffix);
        QCOMPARE(breach.found, found);
        QCOMPARE(breach.count, count);
    }
};

// Creates only a core application object, since none of these slots needs a GUI.
QTEST_GUILESS_MAIN(TestWatchtowerReport)
#include "tst_watchtower_report.moc"
