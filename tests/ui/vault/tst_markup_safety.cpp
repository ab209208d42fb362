// Text from items, folders and import files is shown as it is: never as markup (an <img> in a
// field name could load any file), and in one-line places never split or reordered.
#include "client/security/watchtower_scan.h"
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "support/sample_vault.h"
#include "support/shown_text.h"
#include "ui/dialogs/import_dialog.h"
#include "ui/shell/secret_clipboard.h"
#include "ui/vault/item_editor_dialog.h"
#include "ui/vault/quick_search.h"
#include "ui/vault/vault_page.h"
#include "vault/json_text.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qh::client;
using namespace qh::ui;
using qh::test::ControllerDriver;
using qh::test::must;
using qh::test::textOf;
using qh::vault::OrderedJson;
using Sample = qh::test::SampleItem;

namespace {

// Every text of the fixture carries the marker, so a widget showing it is showing item data.
const QString marker = QStringLiteral("ItemText");
// What must reach the screen character for character. The long word makes a field card offer
// its value as a tool tip too.
const QStringList markup{QStringLiteral("<b>x</b>"), QStringLiteral("<img src=\"/dev/zero\">"),
                         QStringLiteral("<font color=red>0123456789abcdefghij0123456789abcdef</font>"),
                         QStringLiteral("&amp;")};

// Each value is the marker, a field tag and then all four markup samples, separated by spaces. For
// example, tainted("Name") starts "ItemTextName <b>x</b> ". This lets the detail title be checked
// by its first marker.size() characters, and lets the editor's name field be compared with
// tainted("Name") exactly.
std::string tainted(const char* what)
{
    return (marker + QLatin1String(what) + QLatin1Char(' ') + markup.join(QLatin1Char(' '))).toStdString();
}

// One plain and one hidden custom field on the login, with both name and value tainted, so field
// names are checked as well as field values.
OrderedJson customFields()
{
    return OrderedJson::array(
        {OrderedJson{{"name", tainted("FieldName")}, {"value", tainted("FieldValue")}},
         OrderedJson{{"name", tainted("HiddenName")}, {"value", tainted("HiddenValue")}, {"hidden", true}}});
}

// Holds one item of each type, with ids matching the four data rows of
// detailShowsEveryFieldLiterally. Every text field is tainted except the login password, which
// stays plain.
std::vector<Sample> markupVault()
{
    Sample login("login", 0,
                 OrderedJson{{"v", 1},
                             {"type", "login"},
                             {"name", tainted("Name")},
                             {"username", tainted("User")},
                             {"password", "password"},
                             {"url", tainted("Url")},
                             {"notes", tainted("Notes")},
                             {"customFields", customFields()}});
    // Ties the login to the one folder in markupFolders, so that folder's tainted name has a place
    // to show beside the login.
    login.folderId = "folder";
    Sample card("card", 1,
                OrderedJson{{"v", 1},
                            {"type", "card"},
                            {"name", tainted("Card")},
                            {"cardholderName", tainted("Holder")},
                            {"brand", tainted("Brand")},
                            {"expiry", tainted("Expiry")},
                            {"notes", tainted("CardNotes")}});
    Sample note("note", 2,
                OrderedJson{{"v", 1}, {"type", "note"}, {"name", tainted("Note")}, {"notes", tainted("NoteText")}});
    Sample identity("identity", 3,
                    OrderedJson{{"v", 1},
                                {"type", "identity"},
                                {"name", tainted("Identity")},
                                {"firstName", tainted("First")},
                                {"email", tainted("Email")},
                                {"address", tainted("Address")}});
    // The ids "login", "card", "note" and "identity" are what selectItem, openEditor and the
    // watchtower finding name refer to.
    return {login, card, note, identity};
}

// One folder, id "folder", whose name is tainted like every item text.
const qh::test::SampleFolders markupFolders{{"folder", tainted("Folder")}};

QString describe(const QWidget* widget)
{
    // Names the place of a fault by class and object name, for example QLabel "itemTitle", so a
    // failing run says which widget rendered markup.
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(widget->metaObject()->className()), widget->objectName());
}

// Item data rendered as markup shows something else than its characters (or loads a file).
void checkShown(QStringList& faults, const QString& where, const QString& text, Qt::TextFormat format)
{
    const qh::test::ShownText shown = qh::test::shownText(text, format);
    // Text that shownText does not report as rich is not checked here, because the return skips
    // it.
    if (!shown.rich) {
        return;
    }
    QString seen = shown.text;
    seen.remove(QChar(0x200B)); // the break opportunities of long secrets
    // All four samples must appear whole in what is shown. For example, "<b>x</b>" rendered as
    // bold leaves only "x", so contains fails. The first missing sample adds one fault and stops,
    // so each place adds at most one line.
    for (const QString& piece : markup) {
        if (!seen.contains(piece)) {
            faults << QStringLiteral("%1 renders markup: %2").arg(where, text);
            return;
        }
    }
}

// The labels, tool tips and item-view tool tips under `root` that show item data other than
// literally, one a line. With `labelled`, labels or tool tips must show some item data, so that
// a walk which reached none of it cannot pass.
QString markupFaults(const QWidget& root, bool labelled = true)
{
    QStringList faults;
    bool sawItemData = false;
    // findChildren does not include the root itself, so the root is added first; a label or dialog
    // passed as root is then checked too.
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(const_cast<QWidget*>(&root));
    for (const QWidget* widget : widgets) {
        // Only labels whose text carries the marker count, so fixed captions of the page are
        // neither checked nor counted as item data.
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && label->text().contains(marker)) {
            sawItemData = true;
            checkShown(faults, describe(label), label->text(), label->textFormat());
        }
        // A tool tip has no format setting of its own, so it is judged as automatic detection
        // would judge it.
        if (widget->toolTip().contains(marker)) {
            sawItemData = true;
            checkShown(faults, describe(widget) + QStringLiteral(" tool tip"), widget->toolTip(), Qt::AutoText);
        }
        // Item-view rows are checked only through the tool tip of column 0. They do not set
        // sawItemData, so a view alone cannot satisfy the labelled check.
        if (const auto* view = qobject_cast<const QAbstractItemView*>(widget); view && view->model()) {
            for (int row = 0; row < view->model()->rowCount(); ++row) {
                const QString tip = view->model()->index(row, 0).data(Qt::ToolTipRole).toString();
                if (tip.contains(marker)) {
                    checkShown(faults, describe(view) + QStringLiteral(" row tool tip"), tip, Qt::AutoText);
                }
            }
        }
    }
    // Callers pass false where item text sits in line edits or list rows rather than in labels, as
    // in the editor and the quick search box.
    if (!sawItemData && labelled) {
        faults << describe(&root) + QStringLiteral(" shows no item data");
    }
    return faults.join(QLatin1Char('\n'));
}

// Matches by object name prefix, such as "reveal:" or "copy:", over all descendants, returned in
// findChildren order.
QList<QPushButton*> buttonsNamed(const QWidget& root, const QString& prefix)
{
    QList<QPushButton*> found;
    for (QPushButton* button : root.findChildren<QPushButton*>()) {
        if (button->objectName().startsWith(prefix)) {
            found << button;
        }
    }
    return found;
}

} // namespace

class TestMarkupSafety : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerDriver> driver;
    std::unique_ptr<SecretClipboard> clipboard;
    std::unique_ptr<VaultPage> page;

    // The empty callback starts a new store refresh, which serveVault then answers. Each test
    // therefore replaces whatever vault the shared driver last served.
    void serve(const std::vector<Sample>& items, const qh::test::SampleFolders& folders)
    {
        driver->app().store().refresh([] {});
        QVERIFY(qh::test::serveVault(*driver, items, folders));
    }

private slots:
    void initTestCase()
    {
        // The driver lives for the whole class, while the page is rebuilt per test. The first,
        // empty serve gives the store a finished load before any test runs.
        driver = std::make_unique<ControllerDriver>();
        QVERIFY(driver->reach(ControllerDriver::Reach::Unlocked));
        QVERIFY(qh::test::serveVault(*driver, {}));
        clipboard = std::make_unique<SecretClipboard>(driver->app().settings());
    }

    void init()
    {
        // A new page per test, so no selection, revealed value or toast carries from one test to
        // the next; enter comes after show.
        page = std::make_unique<VaultPage>(driver->app(), *clipboard);
        page->resize(1100, 700);
        page->show();
        page->enter();
    }

    void cleanup()
    {
        page.reset();
        // Drops requests a test left unanswered, so the next test's refresh and serve start from a
        // clean transport.
        driver->transport.pending.clear();
    }

    void detailShowsEveryFieldLiterally_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("login") << "login";
        QTest::newRow("card") << "card";
        QTest::newRow("note") << "note";
        QTest::newRow("identity") << "identity";
    }

    // Revealed secrets, value tool tips and the "copied" notice of each card included.
    void detailShowsEveryFieldLiterally()
    {
        QFETCH(QString, id);
        serve(markupVault(), markupFolders);
        page->selectItem(id);
        // Before scanning, the title must start with the marker, so the scan is known to run over
        // the selected item's detail rather than an empty one.
        QCOMPARE(must<QLabel>(*page, "itemTitle")->text().left(marker.size()), marker);
        QString faults = markupFaults(*page);
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
        // Every reveal button is clicked before the second scan, so hidden values, such as the
        // hidden custom field, are checked as shown text too.
        for (QPushButton* reveal : buttonsNamed(*page, QStringLiteral("reveal:"))) {
            reveal->click();
        }
        faults = markupFaults(*page);
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
        const QList<QPushButton*> copies = buttonsNamed(*page, QStringLiteral("copy:"));
        // At least one copy button must exist, or the loop below would check no toast at all.
        QVERIFY(!copies.isEmpty());
        for (QPushButton* copy : copies) {
            // Each copy shows the toast, and the scan is repeated after each one, since the toast
            // is a label that may quote the copied field.
            copy->click();
            QVERIFY(must<QLabel>(*page, "vaultToast")->isVisibleTo(page.get()));
            faults = markupFaults(*page);
            QVERIFY2(faults.isEmpty(), qPrintable(faults));
        }
    }

    void editorShowsItLiterally()
    {
        serve(markupVault(), markupFolders);
        // Opens the editor on the stored login, so its fields are filled from tainted data.
        page->openEditor(std::string("login"), qh::vault::ItemType::Login);
        auto* editor = page->findChild<ItemEditorDialog*>();
        QVERIFY(editor);
        // The name line edit holds every character of the stored name, markup included. The scan
        // runs unlabelled because the editor's item text lives in line edits.
        QCOMPARE(must<QLineEdit>(*editor, "edit:name")->text(), QString::fromStdString(tainted("Name")));
        const QString faults = markupFaults(*editor, false);
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
        // Rejected closes without saving, leaving the vault as served.
        editor->done(QDialog::Rejected);
    }

    void watchtowerShowsItLiterally()
    {
        serve(markupVault(), markupFolders);
        // The spy is attached before scan starts, so a report emitted at once is still counted.
        // The wait allows up to 30 seconds for a report and an idle scan.
        QSignalSpy reported(&driver->app().watchtower(), &WatchtowerScan::reportChanged);
        driver->app().watchtower().scan(true);
        QTRY_VERIFY_WITH_TIMEOUT(reported.count() > 0 && !driver->app().watchtower().running(), 30000);
        auto* filters = must<QListWidget>(*page, "vaultFilters");
        for (int row = 0; row < filters->count(); ++row) {
            // The watchtower entry is found by its UserRole key, not by its row, which depends on
            // the folders served.
            if (filters->item(row)->data(Qt::UserRole).toString() == QStringLiteral("watchtower")) {
                filters->setCurrentRow(row);
            }
        }
        QTRY_VERIFY(page->findChild<QWidget*>(QStringLiteral("watchtowerReport")));
        // A weak finding for the login must be on the report, so the scan below has item data to
        // check.
        QVERIFY(page->findChild<QWidget*>(QStringLiteral("finding:weak:login")));
        const QString faults = markupFaults(*page);
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
    }

    void quickSearchShowsItLiterally()
    {
        serve(markupVault(), markupFolders);
        QuickSearch search(driver->app(), *clipboard);
        // The results are refreshed before showing, as the box does not read the store on its own
        // here.
        search.refreshResults();
        search.show();
        qh::test::type(search, "quickSearchField", marker);
        // Every fixture name starts with the marker, so typing it matches all four items.
        QTRY_COMPARE(must<QListWidget>(search, "quickSearchResults")->count(), 4);
        // Rows are item-view text, which is never markup; only tool tips could be.
        QVERIFY(must<QListWidget>(search, "quickSearchResults")->item(0)->text().contains(markup.first()));
        const QString faults = markupFaults(search, false);
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
    }

    void importDialogShowsTheFileLiterally()
    {
        // An empty vault, so the page has nothing of its own to show while the dialog is open.
        serve({}, {});
        // An import-file login whose folderId "f" points at the folder below; the name, notes,
        // user name and custom field are all tainted.
        const OrderedJson login{
            {"type", 1},
            {"name", tainted("ImportName")},
            {"folderId", "f"},
            {"notes", tainted("ImportNotes")},
            {"login", OrderedJson{{"username", tainted("ImportUser")}}},
            {"fields",
             OrderedJson::array({OrderedJson{{"name", tainted("ImportField")}, {"value", "v"}, {"type", 0}}})}};
        const OrderedJson file{
            {"encrypted", false},
            {"folders", OrderedJson::array({OrderedJson{{"id", "f"}, {"name", tainted("Folder")}}})},
            {"items", OrderedJson::array({login, OrderedJson{{"type", 9}, {"name", tainted("Odd")}}})}};
        QTemporaryDir dir;
        QFile out(dir.filePath(QStringLiteral("export.json")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(qh::vault::dumpJson(file)));
        out.close();
        // The dialog may appear only after the file is read, hence the QTRY wait.
        page->importFile(out.fileName());
        QTRY_VERIFY(page->findChild<ImportDialog*>());
        auto* dialog = page->findChild<ImportDialog*>();
        // The dialog speaks of counts, not of the file's texts; nothing it shows may be markup either.
        QStringList faults;
        // Every label and tool tip is checked, marker or not, because the dialog's texts are not
        // item data and checkShown already skips plain text.
        for (const QWidget* widget : dialog->findChildren<QWidget*>()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget)) {
                checkShown(faults, describe(label), label->text(), label->textFormat());
            }
            checkShown(faults, describe(widget), widget->toolTip(), Qt::AutoText);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        // An empty problem label means the page read the file without reporting a problem.
        QVERIFY(textOf(*page, "vaultImportProblem").isEmpty());
        dialog->done(QDialog::Rejected);
    }

    // A name with an override and a line break stays one line and reads in stored order; a
    // right-to-left folder name is isolated from " · ". The item itself keeps every character.
    void oneLinePlacesShowNamesIsolated()
    {
        // The name holds a right-to-left override and a newline, either of which could make a
        // one-line place read differently from what is stored.
        const std::string name = "invoice\u202egnp.exe\nsecond line";
        Sample spoof("spoof", 0, qh::test::loginPayload(name, "robin", "pw"));
        spoof.folderId = "hebrew";
        serve({spoof}, {{"hebrew", "\u05ea\u05d9\u05e7\u05d9\u05d4"}});
        // The override is shown as U+FFFD and the newline as a space, so the name reads left to
        // right on one line.
        const QString shownName = QStringLiteral("invoice\ufffdgnp.exe second line");

        QCOMPARE(qh::test::rowTexts(must<QListView>(*page, "itemList")), QStringList{shownName});
        page->selectItem(QStringLiteral("spoof"));
        QCOMPARE(textOf(*page, "itemTitle"), shownName);
        // The folder name is wrapped in first-strong-isolate and pop-directional-isolate marks, so
        // its direction cannot pull " · " or "Login" out of place.
        QCOMPARE(textOf(*page, "itemType"), QStringLiteral("Login · \u2068\u05ea\u05d9\u05e7\u05d9\u05d4\u2069"));

        QuickSearch search(driver->app(), *clipboard);
        search.refreshResults();
        // The quick search row is the shown name, two spaces, a middle dot, two spaces and the
        // user name.
        QCOMPARE(qh::test::rowTexts(must<QListWidget>(search, "quickSearchResults")),
                 QStringList{shownName + QStringLiteral("  ·  robin")});

        // Only the display changes: the store keeps the name exactly as given, override and
        // newline included.
        QCOMPARE(driver->app().store().find("spoof")->payload.name(), name);
    }
};

QTEST_MAIN(TestMarkupSafety)
#include "tst_markup_safety.moc"
