// The security review of a real window against the stand-in server and its breach range API.
#include "crypto/initialize.h"
#include "support/controller_fixture.h"
#include "support/page_testing.h"
#include "support/stand_in_server.h"
#include "ui/vault/item_editor_dialog.h"
#include "ui/window/app_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>

using namespace qh::client;
using qh::test::Device;
using qh::test::must;
using qh::test::Running;
using qh::test::slowMs;
using qh::test::textOf;

namespace {

// Four hundred days in seconds, more than a year, so the item saved while the server clock is
// moved back by this much is reported as unchanged "in over a year". The same amount is then added
// again.
constexpr int fourHundredDays = 400 * 24 * 3600;

// Gathers the accessible names of the finding rows of one kind. A row is any push button whose
// object name starts with "finding:<kindKey>:": kindKey "reused" matches "finding:reused:<id>".
// The list is sorted, so comparisons don't depend on widget order, and it is empty when no row of
// that kind is shown.
QStringList findingLines(const QWidget& root, const QString& kindKey)
{
    QStringList lines;
    const QString prefix = QStringLiteral("finding:%1:").arg(kindKey);
    for (const QPushButton* row : root.findChildren<QPushButton*>()) {
        if (row->objectName().startsWith(prefix)) {
            lines << row->accessibleName();
        }
    }
    lines.sort();
    return lines;
}

} // namespace

class TestWatchtowerPageServer : public QObject, private qh::test::StandInServer
{
    Q_OBJECT


    static QString created(Running& app, const std::string& name, const std::string& password)
    {
        // Every item gets the same username; only the name and the password differ between the
        // items a test makes.
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", name);
        payload.setString("username", "robin");
        payload.setString("password", password);
        // Stays empty until the store's callback runs, and the wait below polls it.
        std::optional<Result<VaultItem>> made;
        app.controller->store().createItem(payload, qh::vault::ItemType::Login, std::nullopt, false,
                                           [&made](Result<VaultItem> result) { made = std::move(result); });
        // Returns an empty id both when no answer comes within slowMs and when the creation
        // failed, so callers check the result with isEmpty.
        if (!QTest::qWaitFor([&made] { return made.has_value(); }, slowMs) || !made->ok()) {
            return {};
        }
        // The item's id, which the checks join onto "finding:<kind>:" to find that item's row.
        return QString::fromStdString(made->value().id);
    }

    // Picks the filter row by its Qt::UserRole data "watchtower", not by its shown text. QFAIL
    // returns only from this helper, so the calling test goes on after a failure.
    static void showWatchtower(QWidget& window)
    {
        auto* filters = must<QListWidget>(window, "vaultFilters");
        for (int row = 0; row < filters->count(); ++row) {
            if (filters->item(row)->data(Qt::UserRole).toString() == QLatin1String("watchtower")) {
                filters->setCurrentRow(row);
                return;
            }
        }
        QFAIL("no Watchtower entry");
    }

private slots:
    void initTestCase()
    {
        // A zero interval keeps two quick clicks in a test from ever being merged into a
        // double-click.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
        // startServer reports a problem as text; an empty string means the server is running.
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    // A breached, a weak, two reused and an old password each show under their kind; fixing the
    // weak one in the editor takes it off the report.
    void everyKindAndAFix()
    {
        Device device;
        Running app(device, server->baseUrl());
        qh::ui::AppWindow window(*app.controller);
        window.resize(1200, 900);
        window.show();
        // openNewVault returns an empty string on success and an error text otherwise.
        QCOMPARE(app.openNewVault(*control, QStringLiteral("watch@example.com")), QString());

        const QString breached = created(app, "Shop", "password1"); // in the stand-in's breach corpus
        const QString weak = created(app, "Router", "robin2019");
        // Mail and Forum share one long passphrase, so both are reused but neither is weak.
        const QString mail = created(app, "Mail", "mossy heron lantern 4471 quill");
        const QString forum = created(app, "Forum", "mossy heron lantern 4471 quill");
        // Saved while the server's clock stands 400 days back, so it was last changed then.
        QCOMPARE(control->post("/_control/clock", {{"advanceSeconds", -fourHundredDays}}).status, 200);
        const QString old = created(app, "Archive", "velvet orbit cactus 9253 tundra");
        QCOMPARE(control->post("/_control/clock", {{"advanceSeconds", fourHundredDays}}).status, 200);
        // The ids are checked only after the clock is restored, so a failed creation can't leave
        // the shared server 400 days behind for the next test.
        for (const QString& id : {breached, weak, mail, forum, old}) {
            QVERIFY(!id.isEmpty());
        }

        showWatchtower(window);
        // The "old" heading appearing is taken as the sign the report is built; the checks after
        // it read the page without waiting.
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QLabel*>(QStringLiteral("watchtowerKind:old")), slowMs);
        // Five logins, each with at least one finding: Shop is compromised and weak, Router weak,
        // Mail and Forum reused, Archive old, so 5 of 5 need attention.
        QCOMPARE(textOf(window, "watchtowerSummary"), QStringLiteral("5 logins checked, 5 need attention"));
        // No "unchecked" notice: every password got an answer from the range service.
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("watchtowerUnchecked")));
        QCOMPARE(textOf(window, "watchtowerKind:compromised"), QStringLiteral("Compromised · 1"));
        const QStringList compromised = findingLines(window, "compromised");
        QCOMPARE(compromised.size(), 1);
        QVERIFY2(compromised.front().startsWith("Shop. Found in known breaches ("), qPrintable(compromised.front()));
        // The range service's host is named in a sentence of its own, not left after the count.
        QVERIFY2(compromised.front().endsWith(QStringLiteral("times). Source: %1.").arg(server->baseUrl().host())),
                 qPrintable(compromised.front()));
        QCOMPARE(findingLines(window, "reused"),
                 QStringList({"Forum. Reused across 2 items.", "Mail. Reused across 2 items."}));
        QCOMPARE(findingLines(window, "old"), QStringList({"Archive. Password hasn't been changed in over a year."}));
        QVERIFY(window.findChild<QPushButton*>("finding:weak:" + weak));
        QVERIFY(window.findChild<QPushButton*>("finding:weak:" + breached)); // a corpus password is weak too
        // Weak · 2 counts Router and Shop.
        QCOMPARE(textOf(window, "watchtowerKind:weak"), QStringLiteral("Weak · 2"));

        // From the finding to the item, and on into the editor.
        QTest::mouseClick(must<QPushButton>(window, qPrintable("finding:weak:" + weak)), Qt::LeftButton);
        QCOMPARE(textOf(window, "itemTitle"), QStringLiteral("Router"));
        qh::test::click(window, "itemEdit");
        // A QPointer becomes null once the dialog is destroyed, which is how the wait below sees
        // that saving closed it.
        QPointer<qh::ui::ItemEditorDialog> editor = window.findChild<qh::ui::ItemEditorDialog*>();
        QVERIFY(editor);
        must<QLineEdit>(*editor, "edit:password")->setText(QStringLiteral("amber quarry willow 6182 sonnet"));
        QTest::mouseClick(must<QPushButton>(*editor, "editSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(editor.isNull(), slowMs);

        // The item page replaced the report, so the Watchtower filter is picked again.
        showWatchtower(window);
        // Only Shop is weak now. Router had no other finding, so the summary drops to 4.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(window, "watchtowerKind:weak"), QStringLiteral("Weak · 1"), slowMs);
        QVERIFY(!window.findChild<QPushButton*>("finding:weak:" + weak));
        QCOMPARE(textOf(window, "watchtowerSummary"), QStringLiteral("5 logins checked, 4 need attention"));
    }

    // Every password checked and nothing found: the one report that is all clear, at 100 and A.
    void allClear()
    {
        Device device;
        Running app(device, server->baseUrl());
        qh::ui::AppWindow window(*app.controller);
        window.resize(1200, 900);
        window.show();
        QCOMPARE(app.openNewVault(*control, QStringLiteral("clear@example.com")), QString());
        // One unique passphrase, saved now and not in the corpus, gives nothing to report.
        QVERIFY(!created(app, "Bank", "mossy heron lantern 4471 quill").isEmpty());

        showWatchtower(window);
        // The summary is waited for, since the report is built after the filter is picked.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(window, "watchtowerSummary"),
                                  QStringLiteral("1 login checked, 0 need attention"), slowMs);
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("watchtowerUnchecked")));
        QCOMPARE(textOf(window, "watchtowerClear"), QStringLiteral("All clear."));
        QCOMPARE(textOf(window, "watchtowerScore"), QStringLiteral("100"));
        QCOMPARE(must<QWidget>(window, "watchtowerRing")->accessibleName(), QStringLiteral("Grade A"));
    }
};

QTEST_MAIN(TestWatchtowerPageServer)
#include "tst_watchtower_page_server.moc"
