/*
 * Tests the quick search box against a vault served through the controller driver. One unlocked
 * driver and secret clipboard serve the whole class, while each test gets a new box. A test serves
 * items, opens the box (refreshing results, showing it and typing a query), then checks the rows,
 * the key handling, and what Enter does: it puts a secret on the clipboard or emits openItem. Lock
 * and Escape must hide the box and clear its query. Cleanup clears requests left in the transport
 * so they do not reach the next test.
 */
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "support/sample_vault.h"
#include "ui/shell/secret_clipboard.h"
#include "ui/vault/quick_search.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using namespace qh::client;
using namespace qh::ui;
using qh::test::ControllerDriver;
using qh::test::loginPayload;
using qh::test::must;
using qh::vault::OrderedJson;
using Sample = qh::test::SampleItem;

class TestQuickSearch : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerDriver> driver;
    std::unique_ptr<SecretClipboard> clipboard;
    std::unique_ptr<QuickSearch> search;

    void serve(const std::vector<Sample>& items)
    {
        driver->app().store().refresh([] {});
        QVERIFY(qh::test::serveVault(*driver, items));
    }

    QListWidget* results() const { return must<QListWidget>(*search, "quickSearchResults"); }

    // The results are refreshed before showing, and the wait for an active window makes the key
    // clicks reach the query field. Nothing is typed for an empty query.
    void open(const QString& text = {})
    {
        search->refreshResults();
        search->show();
        search->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(search.get()));
        search->queryField()->setFocus();
        if (!text.isEmpty()) {
            QTest::keyClicks(search->queryField(), text);
        }
    }

    // Takes the sample by value and returns the changed copy, so a sample can be marked inside a
    // list initialiser.
    static Sample used(Sample sample, const char* when)
    {
        sample.lastUsedAt = when;
        return sample;
    }

    std::vector<Sample> everyday()
    {
        // Bank has a later last use than mail, and forum, card and wifi were never used. The full
        // list therefore reads Bank, Post office, then Forum, Mail server notes and Visa by title.
        return {used(Sample("mail", 0, loginPayload("Post office", "robin@example.com", "pw-mail", "https://mail.example.com")),
                     "2026-12-01T10:00:00Z"),
                used(Sample("bank", 0, loginPayload("Bank", "robin", "pw-bank", "https://bank.example")),
                     "2026-12-05T10:00:00Z"),
                Sample("forum", 0, loginPayload("Forum", "mailman", "pw-forum")),
                Sample("card", 1, OrderedJson{{"name", "Visa"}, {"number", "4111 1111 1111 1111"}, {"notes", "mail"}}),
                Sample("wifi", 2, OrderedJson{{"name", "Mail server notes"}, {"notes", "secret"}})};
    }

private slots:
    void initTestCase()
    {
        // Set before anything is built, so results do not depend on the machine's locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        driver = std::make_unique<ControllerDriver>();
        QVERIFY(driver->reach(ControllerDriver::Reach::Unlocked));
        QVERIFY(qh::test::serveVault(*driver, {}));
        clipboard = std::make_unique<SecretClipboard>(driver->app().settings());
    }

    // Each test gets a new, hidden box; it is shown only by open.
    void init() { search = std::make_unique<QuickSearch>(driver->app(), *clipboard); }

    void cleanup()
    {
        search.reset();
        driver->transport.pending.clear();
    }

    // The vault list's rules: name, and for logins the user name and address; most recently
    // used first, never used last by title.
    void matchesAndOrder_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("everything") << ""
                                    << QStringList{"Bank  ·  robin", "Post office  ·  robin@example.com",
                                                   "Forum  ·  mailman", "Mail server notes", "Visa  ·  •••• 1111"};
        QTest::newRow("name, user name or address, not card notes")
            << "  MAIL " << QStringList{"Post office  ·  robin@example.com", "Forum  ·  mailman", "Mail server notes"};
        QTest::newRow("nothing") << "zzz" << QStringList{};
    }

    void matchesAndOrder()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        serve(everyday());
        open(query);
        QCOMPARE(qh::test::rowTexts(results()), rows);
        // The first row is current whenever there is one; with no rows there is no current row.
        QCOMPARE(results()->currentRow(), rows.isEmpty() ? -1 : 0);
    }

    void atMostEightRowsAndArrowKeys()
    {
        std::vector<Sample> many;
        // Twelve logins named Account 10 to 21 have equal two-digit numbers, so title order is
        // plain; only maxRows of them are listed.
        for (int i = 0; i < 12; ++i) {
            many.emplace_back("i" + std::to_string(i), 0,
                              loginPayload("Account " + std::to_string(10 + i), "user", "pw"));
        }
        serve(many);
        open();
        QCOMPARE(results()->count(), QuickSearch::maxRows);
        QLineEdit* field = search->queryField();
        // Up on the first row stays there, and ten Downs stop at the last of the maxRows rows
        // rather than wrapping.
        QTest::keyClick(field, Qt::Key_Up);
        QCOMPARE(results()->currentRow(), 0);
        for (int i = 0; i < 10; ++i) {
            QTest::keyClick(field, Qt::Key_Down);
        }
        QCOMPARE(results()->currentRow(), QuickSearch::maxRows - 1);
        QTest::keyClick(field, Qt::Key_Up);
        QCOMPARE(results()->currentRow(), QuickSearch::maxRows - 2);
        // Escape hides the box and also empties the query and the results, so the next open starts
        // blank.
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!search->isVisible());
        QVERIFY(field->text().isEmpty());
        QCOMPARE(results()->count(), 0);
    }

    // Enter copies what a login or card is for; anything else opens in the main window.
    void enterCopiesOrOpens_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("copied"); // empty: opened instead
        QTest::addColumn<QString>("id");
        QTest::newRow("login") << "post"
                               << "pw-mail"
                               << "mail";
        // The card copies its number with the spaces removed.
        QTest::newRow("card: digits only") << "visa"
                                           << "4111111111111111"
                                           << "card";
        QTest::newRow("note opens") << "server"
                                    << ""
                                    << "wifi";
    }

    void enterCopiesOrOpens()
    {
        QFETCH(QString, query);
        QFETCH(QString, copied);
        QFETCH(QString, id);
        serve(everyday());
        // Cleared first, so the note row can prove that opening copies nothing.
        QGuiApplication::clipboard()->clear();
        QSignalSpy opened(search.get(), &QuickSearch::openItem);
        // The touch count is read before Enter, so only the request this Enter causes is counted.
        const int touched = driver->transport.countSent("/items/" + id + "/touch");
        open(query);
        QTest::keyClick(search->queryField(), Qt::Key_Return);
        // The box hides after Enter whether it copied or opened.
        QVERIFY(!search->isVisible());
        if (copied.isEmpty()) {
            QCOMPARE(opened.count(), 1);
            QCOMPARE(opened.at(0).at(0).toString(), id);
            QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
            return;
        }
        QCOMPARE(opened.count(), 0);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(data->text(), copied);
        // Copied secrets carry the marker format, as the page's own copies do.
        QVERIFY(data->hasFormat(QString::fromLatin1(SecretClipboard::markerFormat)));
        QCOMPARE(driver->transport.countSent("/items/" + id + "/touch"), touched + 1);
    }

    void itemDeletedMeanwhileKeepsTheBoxOpen()
    {
        serve(everyday());
        open(QStringLiteral("bank"));
        std::vector<Sample> rest = everyday();
        // Index 1 of everyday() is the bank item, the one the query "bank" matched.
        rest.erase(rest.begin() + 1);
        // The box re-reads the store as it changes; a row that outlived its item does nothing.
        QSignalSpy opened(search.get(), &QuickSearch::openItem);
        driver->app().store().refresh([] {});
        QVERIFY(qh::test::serveVault(*driver, rest));
        // The box follows the store: with bank gone, no row matches.
        QCOMPARE(results()->count(), 0);
        QTest::keyClick(search->queryField(), Qt::Key_Return);
        // Enter with no row neither closes the box nor emits openItem.
        QVERIFY(search->isVisible());
        QCOMPARE(opened.count(), 0);
    }

    void lockingDismisses()
    {
        serve(everyday());
        open(QStringLiteral("bank"));
        // Locking hides the box and clears its query, so nothing typed survives the lock.
        driver->app().lock(QString());
        QVERIFY(!search->isVisible());
        QVERIFY(search->queryField()->text().isEmpty());
    }
};

QTEST_MAIN(TestQuickSearch)
#include "tst_quick_search.moc"
