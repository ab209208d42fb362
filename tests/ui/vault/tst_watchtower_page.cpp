/*
 * Tests the Watchtower page against reports that a real WatchtowerScan makes over vaults served
 * through one ControllerDriver, unlocked once for the whole run. Each test gets a new page from
 * init. serveAndScan replaces the served items and waits until a scan has reported and stopped;
 * the test then looks up the page's widgets by object name. describePage turns a page into lines
 * of text, so updateMatchesAFreshPage can compare an updated page with one built from scratch, and
 * settle flushes posted events and deferred deletes between the steps. The score ring is tested on
 * its own by sampling pixels of its grab.
 */
#include "client/security/watchtower_scan.h"
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "support/sample_vault.h"
#include "ui/vault/score_ring.h"
#include "ui/vault/watchtower_page.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>
#include <vector>

using namespace qh::client;
using namespace qh::ui;
using qh::test::ControllerDriver;
using qh::test::loginPayload;
using qh::test::must;
using qh::test::textOf;
using Sample = qh::test::SampleItem;

// Registers the vector as a metatype so QTest can use it as a data column type in
// updateMatchesAFreshPage_data.
Q_DECLARE_METATYPE(std::vector<Sample>)

namespace {

// With old set, updatedAt lies far in the past, which is what produces the "old" findings the data
// rows expect, such as finding:old:bank.
Sample login(const std::string& id, const std::string& name, const std::string& password, bool old = false)
{
    Sample made(id, 0, loginPayload(name, "robin", password));
    if (old) {
        made.updatedAt = "2020-01-01T00:00:00Z";
    }
    return made;
}

// What the page shows of its report, widget by widget in layout order with texts, styling
// properties and places, then the Tab order through it.
QStringList describePage(const QWidget& page)
{
    const auto* report = page.findChild<QWidget*>(QStringLiteral("watchtowerReport"));
    // A page without a report becomes the single line "no report", so two empty pages would
    // compare equal; updateMatchesAFreshPage rules that out by requiring more than one line.
    if (report == nullptr) {
        return {QStringLiteral("no report")};
    }
    QStringList lines;
    // Held in a std::function so the lambda can call itself for nested layouts. Each widget line
    // records class, object name, the kind and severity properties, label text, accessible name,
    // visibility relative to the report, and place and size in report coordinates, indented two
    // spaces per level.
    std::function<void(const QLayout&, int)> walk = [&](const QLayout& layout, int depth) {
        for (int i = 0; i < layout.count(); ++i) {
            QLayoutItem* item = layout.itemAt(i);
            const QString indent(depth * 2, QLatin1Char(' '));
            if (const QWidget* widget = item->widget()) {
                const auto* label = qobject_cast<const QLabel*>(widget);
                const QRect place(widget->mapTo(report, QPoint()), widget->size());
                lines << indent + QStringLiteral("%1 #%2 kind=%3 severity=%4 text=%5 name=%6 shown=%7 at=%8,%9 %10x%11")
                                      .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
                                           widget->property("kind").toString(), widget->property("severity").toString(),
                                           label != nullptr ? label->text() : QString(), widget->accessibleName())
                                      .arg(widget->isVisibleTo(report))
                                      .arg(place.x())
                                      .arg(place.y())
                                      .arg(place.width())
                                      .arg(place.height());
                // A widget with its own layout, such as a finding row, has its children listed one
                // level deeper.
                if (widget->layout() != nullptr) {
                    walk(*widget->layout(), depth + 1);
                }
            } else if (item->layout() != nullptr) {
                walk(*item->layout(), depth + 1);
            } else {
                // An item that is neither a widget nor a layout is recorded by its height hint, so
                // a changed gap shows up in the comparison.
                lines << indent + QStringLiteral("spacing %1").arg(item->sizeHint().height());
            }
        }
    };
    walk(*report->layout(), 0);
    const QWidget* start = must<QWidget>(page, "watchtowerRescan");
    // The focus chain is followed from the widget after watchtowerRescan until it comes back to
    // the button. A widget is listed when it lies inside the report, takes Tab focus and would be
    // visible with the report, so a wrong Tab order also fails the comparison.
    for (const QWidget* next = start->nextInFocusChain(); next != start; next = next->nextInFocusChain()) {
        if (report->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(report)) {
            lines << QStringLiteral("tab ") + next->objectName();
        }
    }
    return lines;
}

void settle()
{
    // Three rounds, so events posted while one round is handled, such as layout requests after
    // widgets are deleted, are delivered by the next. Deferred deletes are sent explicitly, so
    // rows passed to deleteLater are really gone before pages are described or compared.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace

// The driver is unlocked once in initTestCase and shared by every test; the page is new for each
// test and is destroyed in cleanup.
class TestWatchtowerPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerDriver> driver;
    std::unique_ptr<WatchtowerPage> page;

    void serveAndScan(const std::vector<Sample>& items)
    {
        // The store is refreshed and the vault is served again before the scan, so the scan sees
        // exactly the given items.
        driver->app().store().refresh([] {});
        QVERIFY(qh::test::serveVault(*driver, items));
        // The spy exists before scan() starts, so a report emitted while scan() runs is still
        // counted; the wait ends only when a report has come and the scan has stopped.
        QSignalSpy reported(&driver->app().watchtower(), &WatchtowerScan::reportChanged);
        driver->app().watchtower().scan(true);
        QTRY_VERIFY_WITH_TIMEOUT(reported.count() > 0 && !driver->app().watchtower().running(), 30000);
    }

    // Null until the page has built its report widget.
    QWidget* report() const { return page->findChild<QWidget*>(QStringLiteral("watchtowerReport")); }

private slots:
    void initTestCase()
    {
        driver = std::make_unique<ControllerDriver>();
        QVERIFY(driver->reach(ControllerDriver::Reach::Unlocked));
        // Serving an empty vault here leaves no report, which the first test depends on.
        QVERIFY(qh::test::serveVault(*driver, {}));
    }

    void init()
    {
        page = std::make_unique<WatchtowerPage>(driver->app());
        page->resize(700, 900);
        page->show();
    }

    void cleanup() { page.reset(); }

    // QtTest runs the tests in declaration order, so this one runs before any scan has produced a
    // report.
    void beforeTheFirstReportOnlyTheHeader()
    {
        QVERIFY(!driver->app().watchtower().report());
        QVERIFY(report() == nullptr);
        QVERIFY(!must<QWidget>(*page, "watchtowerProgress")->isVisible());
        QVERIFY(must<QPushButton>(*page, "watchtowerRescan")->isEnabled());
    }

    // One item with a weak and a reused password counts once and is listed under both.
    void findingsByKind()
    {
        // Mail and Shop share "password", so each is weak and reused, while Bank is neither: 2 of
        // 3 need attention, and each kind lists 2 items.
        serveAndScan({Sample("mail", 0, loginPayload("Mail", "robin", "password")),
                      Sample("shop", 0, loginPayload("Shop", "robin", "password")),
                      Sample("bank", 0, loginPayload("Bank", "robin", "correct horse battery staple 1815"))});
        QTRY_VERIFY(report());
        QCOMPARE(textOf(*page, "watchtowerSummary"), QStringLiteral("3 logins checked, 2 need attention"));
        QCOMPARE(textOf(*page, "watchtowerKind:weak"), QStringLiteral("Weak · 2"));
        QCOMPARE(textOf(*page, "watchtowerKind:reused"), QStringLiteral("Reused · 2"));
        QCOMPARE(must<QLabel>(*page, "watchtowerKind:weak")->property("severity").toString(), QStringLiteral("high"));
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("watchtowerKind:compromised")));
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("watchtowerClear")));
        // Without a range service every distinct password is unchecked, and says so.
        QCOMPARE(textOf(*page, "watchtowerUnchecked"),
                 QStringLiteral("2 passwords couldn't be checked for breaches. They aren't marked safe."));
        // Row names are "finding:" plus kind plus item id; a click emits openItem with that id,
        // and Return on the row emits it again.
        auto* row = must<QPushButton>(*page, "finding:reused:shop");
        QVERIFY(row->accessibleName().startsWith(QStringLiteral("Shop. Reused across 2 items.")));
        QSignalSpy opened(page.get(), &WatchtowerPage::openItem);
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toString(), QStringLiteral("shop"));
        // From the keyboard: Tab to the row, Enter.
        QTest::keyClick(row, Qt::Key_Return);
        QCOMPARE(opened.count(), 2);
    }

    // A row is as tall as its title and message need at its width: no gap opens between them
    // when the message fits one line, and nothing is cut off when it wraps.
    void rowsFitTheirMessages_data()
    {
        QTest::addColumn<int>("pageWidth");
        QTest::newRow("wide") << 700;
        QTest::newRow("narrow") << 250;
    }

    void rowsFitTheirMessages()
    {
        QFETCH(int, pageWidth);
        // Resized before the scan, so the rows are first built at this width: 700 lets a message
        // fit one line, and 250 makes it wrap.
        page->resize(pageWidth, 900);
        serveAndScan({Sample("mail", 0, loginPayload("Mail", "robin", "password")),
                      Sample("shop", 0, loginPayload("Shop", "robin", "password"))});
        QTRY_VERIFY(report());
        QTRY_VERIFY(must<QPushButton>(*page, "finding:weak:mail")->isVisible());
        // Delivers the pending layout requests, so the heights compared below are final.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        int rows = 0;
        for (const QPushButton* row : report()->findChildren<QPushButton*>()) {
            ++rows;
            // Each row must be exactly as tall as its layout needs at its width, and the row's
            // last label, taken as the message, at least as tall as its wrapped text.
            QCOMPARE(row->height(), row->layout()->totalHeightForWidth(row->width()));
            const auto* message = row->findChildren<QLabel*>().last();
            QVERIFY2(message->height() >= message->heightForWidth(message->width()), qPrintable(message->text()));
        }
        QCOMPARE(rows, 4); // weak and reused, for both items
    }

    // Without a range service nothing can be called clear: the password went unchecked, and the
    // score counts it as breached.
    void uncheckedIsNotAllClear()
    {
        // One strong password yields no weak, reused or old finding, yet it stays unchecked for
        // breaches.
        serveAndScan({Sample("bank", 0, loginPayload("Bank", "robin", "correct horse battery staple 1815"))});
        QTRY_VERIFY(report());
        QCOMPARE(textOf(*page, "watchtowerSummary"), QStringLiteral("1 login checked, 0 need attention"));
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("watchtowerClear")));
        QCOMPARE(textOf(*page, "watchtowerNoFindings"), QStringLiteral("No weak, reused or old passwords."));
        QCOMPARE(textOf(*page, "watchtowerUnchecked"),
                 QStringLiteral("1 password couldn't be checked for breaches. They aren't marked safe."));
        // The score would count the unchecked password as compromised: none is shown until it is checked.
        QCOMPARE(driver->app().watchtower().report()->score(), 0);
        QTRY_VERIFY(must<QLabel>(*page, "watchtowerScoreName")->isVisible());
        QCOMPARE(textOf(*page, "watchtowerScoreName"),
                 QStringLiteral("No security score until every password has been checked for breaches."));
        QVERIFY(!must<QLabel>(*page, "watchtowerScore")->isVisible());
        QVERIFY(!must<QWidget>(*page, "watchtowerRing")->isVisible());
    }

    // While the items are reviewed again, the last report stays with the progress, but nothing
    // judges the vault as a whole until the review is done.
    void aRunningScanShowsNoVerdict()
    {
        serveAndScan({Sample("mail", 0, loginPayload("Mail", "robin", "password"))});
        QTRY_VERIFY(report());
        // No range service here, so the line that stands in for the score is the verdict.
        QTRY_VERIFY(must<QLabel>(*page, "watchtowerScoreName")->isVisible());

        driver->app().store().refresh([] {});
        // The second vault adds Bank with a new password, and scan(false) then runs while the last
        // report is still on screen.
        QVERIFY(qh::test::serveVault(*driver, {Sample("mail", 0, loginPayload("Mail", "robin", "password")),
                                               Sample("bank", 0, loginPayload("Bank", "robin", "a new one 77"))}));
        WatchtowerScan& scan = driver->app().watchtower();
        scan.scan(false);
        QVERIFY(scan.running()); // the new password waits for its estimate
        QVERIFY(must<QWidget>(*page, "watchtowerProgress")->isVisible());
        QVERIFY(report() && report()->isVisible());
        QVERIFY(must<QPushButton>(*page, "finding:weak:mail")->isVisible());
        // All three verdict widgets, including the line that stood in for the score, stay hidden
        // while the scan runs.
        for (const char* verdict : {"watchtowerScore", "watchtowerRing", "watchtowerScoreName"}) {
            QVERIFY2(!must<QWidget>(*page, verdict)->isVisible(), verdict);
        }
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("watchtowerClear")));

        QTRY_VERIFY_WITH_TIMEOUT(!scan.running(), 30000);
        QTRY_VERIFY(must<QLabel>(*page, "watchtowerScoreName")->isVisible());
        // After the scan, only Mail needs attention out of the 2 logins.
        QCOMPARE(textOf(*page, "watchtowerSummary"), QStringLiteral("2 logins checked, 1 needs attention"));
    }

    // A new report changes only the kinds and rows that differ, and the page then shows exactly
    // what a page built for that report shows.
    void updateMatchesAFreshPage_data()
    {
        QTest::addColumn<std::vector<Sample>>("before");
        QTest::addColumn<std::vector<Sample>>("after");
        // keptRow names a row that must survive the update as the same widget object.
        QTest::addColumn<QString>("keptRow"); // a row whose finding did not change; empty: none
        const std::string strong = "correct horse battery staple 1815";
        // Blog joins the reused passwords, so reused now spans three items and the existing reused
        // messages change, while Bank turns weak with "abc"; Mail's weak row stays as it was.
        QTest::newRow("rows added, messages changed")
            << std::vector<Sample>{login("mail", "Mail", "password"), login("shop", "Shop", "password"),
                                   login("bank", "Bank", strong)}
            << std::vector<Sample>{login("mail", "Mail", "password"), login("shop", "Shop", "password"),
                                   login("blog", "Blog", "password"), login("bank", "Bank", "abc")}
            << "finding:weak:mail";
        QTest::newRow("rows removed") << std::vector<Sample>{login("mail", "Mail", "password"),
                                                             login("shop", "Shop", "letmein"),
                                                             login("blog", "Blog", "password")}
                                      << std::vector<Sample>{login("mail", "Mail", "password"),
                                                             login("blog", "Blog", "password")}
                                      << "finding:reused:blog";
        // Both passwords become strong and distinct, because Shop's carries an extra "!", so weak
        // and reused disappear while Shop's old date brings in the old kind.
        QTest::newRow("kinds go, another comes")
            << std::vector<Sample>{login("mail", "Mail", "password"), login("shop", "Shop", "password")}
            << std::vector<Sample>{login("mail", "Mail", strong), login("shop", "Shop", strong + "!", true)}
            << QString();
        // Bank's old row is already shown when Mail brings in new kinds, which must be placed
        // correctly next to it.
        QTest::newRow("a kind comes before one shown")
            << std::vector<Sample>{login("bank", "Bank", strong, true)}
            << std::vector<Sample>{login("bank", "Bank", strong, true), login("mail", "Mail", "password")}
            << "finding:old:bank";
        // Mail becomes strong and recent, so no finding of any kind remains.
        QTest::newRow("everything goes") << std::vector<Sample>{login("mail", "Mail", "password", true)}
                                         << std::vector<Sample>{login("mail", "Mail", strong)} << QString();
    }

    void updateMatchesAFreshPage()
    {
        QFETCH(std::vector<Sample>, before);
        QFETCH(std::vector<Sample>, after);
        QFETCH(QString, keptRow);
        serveAndScan(before);
        QTRY_VERIFY(report());
        settle();
        // QPointer turns null once its widget is deleted, so after settle() a row that was deleted
        // and rebuilt under the same name fails the identity check at the end.
        const QPointer<QWidget> kept = keptRow.isEmpty() ? nullptr : must<QWidget>(*page, qPrintable(keptRow));

        serveAndScan(after);
        settle();
        // A page built after the second report, at the same size and settled in the same way, is
        // the reference the updated page must match line for line.
        WatchtowerPage fresh(driver->app());
        fresh.resize(page->size());
        fresh.show();
        settle();
        const QStringList shown = describePage(*page);
        QCOMPARE(shown, describePage(fresh));
        QVERIFY(shown.size() > 1);
        if (!keptRow.isEmpty()) {
            QVERIFY2(kept && kept == page->findChild<QWidget*>(keptRow), "the unchanged row was made again");
        }
    }

    // A large vault's report is thousands of rows: a page nobody has opened builds none of them.
    void hiddenPageBuildsRowsWhenShown()
    {
        serveAndScan({Sample("mail", 0, loginPayload("Mail", "robin", "password")),
                      Sample("shop", 0, loginPayload("Shop", "robin", "password"))});
        // Never shown, so even after a new report it has built no finding rows; showing it builds
        // them from the current report, with a count of 3.
        WatchtowerPage hidden(driver->app());
        QVERIFY(!hidden.findChild<QPushButton*>(QStringLiteral("finding:reused:shop")));
        serveAndScan({Sample("mail", 0, loginPayload("Mail", "robin", "password")),
                      Sample("shop", 0, loginPayload("Shop", "robin", "password")),
                      Sample("club", 0, loginPayload("Club", "robin", "password"))});
        QVERIFY(!hidden.findChild<QPushButton*>(QStringLiteral("finding:reused:club")));
        hidden.resize(page->size());
        hidden.show();
        QVERIFY(hidden.findChild<QPushButton*>(QStringLiteral("finding:reused:club")));
        QCOMPARE(textOf(hidden, "watchtowerKind:reused"), QStringLiteral("Reused · 3"));
    }

    void scanAgainScans()
    {
        // After the click, the rescan button may be disabled while scanning; the test waits for a
        // new report and then for the button to be enabled again.
        serveAndScan({Sample("bank", 0, loginPayload("Bank", "robin", "pw"))});
        QSignalSpy reported(&driver->app().watchtower(), &WatchtowerScan::reportChanged);
        QTest::mouseClick(must<QPushButton>(*page, "watchtowerRescan"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(reported.count() > 0, 30000);
        QTRY_VERIFY(must<QPushButton>(*page, "watchtowerRescan")->isEnabled());
    }

    // The arc starts at the top and runs clockwise for the score's share, in the grade's colour.
    void ringFillsByScore_data()
    {
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("grade");
        // 300° clockwise from the top is the upper left; a score of 59 covers 59% of 360, about
        // 212°, and misses it, while 90 covers 324° and reaches it.
        QTest::addColumn<bool>("upperLeftFilled"); // 300° clockwise from the top
        QTest::newRow("F at 59") << 59 << "F" << false;
        QTest::newRow("A at 90") << 90 << "A" << true;
    }

    void ringFillsByScore()
    {
        QFETCH(int, score);
        QFETCH(QString, grade);
        QFETCH(bool, upperLeftFilled);
        ScoreRing ring(score, grade);
        ring.setFixedSize(84, 84);
        const QImage image = ring.grab().toImage();
        // Samples the ring at radius 38 around the centre (42, 42), with the angle measured
        // clockwise from the top; 20° lands at about (55, 6) and 300° at about (9, 23).
        const auto at = [&image](double degrees) {
            const double radians = degrees * M_PI / 180.0;
            return image.pixelColor(int(std::lround(42 + 38 * std::sin(radians))),
                                    int(std::lround(42 - 38 * std::cos(radians))));
        };
        const QColor arc = ScoreRing::colorFor(grade);
        QCOMPARE(at(20), arc);  // just past the top
        QCOMPARE(at(180), arc); // the bottom
        // Where the arc does not reach, the pixel must have the colour this test expects for the
        // unfilled part of the ring.
        QCOMPARE(at(300), upperLeftFilled ? arc : QColor(35, 40, 48));
    }
};

QTEST_MAIN(TestWatchtowerPage)
#include "tst_watchtower_page.moc"
