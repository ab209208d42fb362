// The import dialog: what it says about a parsed export, the run it starts and stops, and its outcome.
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "support/sample_vault.h"
#include "ui/dialogs/import_dialog.h"
#include "ui/vault/vault_page.h"
#include "ui/window/app_window.h"
#include "vault/json_text.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

using namespace qh::client;
using qh::test::ControllerDriver;
using qh::test::must;
using qh::test::textOf;
using qh::ui::ImportDialog;
using qh::vault::OrderedJson;

namespace {

ImportData importOf(int logins, int notes = 0)
{
    ImportData data;
    for (int i = 0; i < logins + notes; ++i) {
        const auto type = i < logins ? qh::vault::ItemType::Login : qh::vault::ItemType::Note;
        ImportItem item;
        item.payload = qh::vault::ItemPayload::blank(type);
        item.payload.setString("name", "Item " + std::to_string(i + 1));
        item.type = type;
        data.items.push_back(std::move(item));
    }
    data.logins = logins;
    data.notes = notes;
    return data;
}

// Logins with long notes, megabytes of them, which take a while to parse.
QByteArray largeExport(int logins)
{
    const QByteArray notes(4000, 'n');
    QByteArray items;
    items.reserve(logins * 4120);
    for (int i = 0; i < logins; ++i) {
        items += (i == 0 ? "{" : ",{") + QByteArray(R"("type":1,"name":"Login )") + QByteArray::number(i) +
                 R"(","notes":")" + notes + R"(","login":{"username":"robin","password":"hunter2"}})";
    }
    return "{\"items\":[" + items + "]}";
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return {};
    }
    return file.fileName();
}

// Lets every parse on the pool finish and its queued result arrive.
void settlePool()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

class TestImportDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerDriver> driver;
    int created = 0;

    // Answers the next item upload: a success echoes the record it sent, with an id.
    bool answerUpload(int status)
    {
        auto& transport = driver->transport;
        if (!QTest::qWaitFor([&] { return transport.isPending("/items"); }, 5000)) {
            return false;
        }
        QByteArray body;
        for (const auto& pending : transport.pending) {
            if (pending.request.url.endsWith("/items")) {
                body = pending.request.body;
            }
        }
        if (status == 201) {
            OrderedJson record = qh::vault::parseJson(body.toStdString());
            record["id"] = "imported-" + std::to_string(++created);
            record["version"] = 1;
            transport.answerUrl("/items", 201, QByteArray::fromStdString(qh::vault::dumpJson(record)));
        } else {
            transport.answerUrl("/items", status, R"({"error":"busy","message":"The vault server is busy."})");
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
        driver = std::make_unique<ControllerDriver>();
        QVERIFY(driver->toUnlocked());
        QVERIFY(qh::test::serveVault(*driver, {})); // the first download, out of the way of the uploads
        driver->app().store().setImportRetryDelay(1);
    }

    void whatTheFileHolds_data()
    {
        QTest::addColumn<int>("logins");
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("unsupported");
        QTest::addColumn<int>("extraUris");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("firstNote");
        QTest::addColumn<bool>("canImport");
        QTest::newRow("one of two kinds") << 1 << 1 << 0 << 0 << "Found 2 items: 1 login, 1 note."
                                          << "Items you already have will be added again: import checks nothing "
                                             "for duplicates."
                                          << true;
        QTest::newRow("nothing supported") << 0 << 0 << 1 << 0 << "There's nothing to import in this file."
                                           << "1 item of a kind this app doesn't support will be skipped." << false;
        QTest::newRow("dropped addresses") << 3 << 0 << 2 << 1 << "Found 3 items: 3 logins."
                                           << "2 items of a kind this app doesn't support will be skipped." << true;
    }

    void whatTheFileHolds()
    {
        QFETCH(int, logins);
        QFETCH(int, notes);
        QFETCH(int, unsupported);
        QFETCH(int, extraUris);
        QFETCH(QString, summary);
        QFETCH(QString, firstNote);
        QFETCH(bool, canImport);
        ImportData data = importOf(logins, notes);
        data.unsupported = unsupported;
        data.extraUris = extraUris;
        ImportDialog dialog(driver->app(), std::move(data));
        QCOMPARE(textOf(dialog, "importSummary"), summary);
        const QStringList lines = textOf(dialog, "importNotes").split('\n');
        QCOMPARE(lines.front(), firstNote);
        QCOMPARE(lines.contains("Each login keeps its first website: 1 other address won't be imported."),
                 extraUris == 1);
        QCOMPARE(lines.back(), QStringLiteral("That export file holds your passwords unencrypted. Delete it when you're done."));
        QCOMPARE(must<QPushButton>(dialog, "importStart")->isEnabled(), canImport);
        QVERIFY(!must<QProgressBar>(dialog, "importProgress")->isVisible());
    }

    // The run's answers and the one line the dialog ends with.
    void outcome_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("stopAfter"); // -1: never
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("level");
        const QList<int> twelve(12, 201);
        QTest::newRow("all") << 12 << twelve << -1 << "Imported 12 items." << "info";
        QTest::newRow("one") << 1 << QList<int>{201} << -1 << "Imported 1 item." << "info";
        QList<int> twoFail = twelve;
        twoFail[3] = twoFail[7] = 500;
        QTest::newRow("two failures") << 12 << twoFail << -1 << "Imported 10 items. 2 couldn't be saved."
                                      << "warning";
        QTest::newRow("stopped") << 12 << QList<int>{201, 201, 201} << 2 << "Imported 3 items. Stopped: 9 items not imported."
                                 << "warning";
        QTest::newRow("ended by the server")
            << 12 << QList<int>{201, 201, 201, 503} << -1
            << "Imported 3 items. The vault server is busy. 9 items not imported." << "warning";
    }

    void outcome()
    {
        QFETCH(int, items);
        QFETCH(QList<int>, answers);
        QFETCH(int, stopAfter);
        QFETCH(QString, result);
        QFETCH(QString, level);
        auto* dialog = new ImportDialog(driver->app(), importOf(items));
        QPointer<ImportDialog> open(dialog);
        dialog->show();
        qh::test::click(*dialog, "importStart");
        QVERIFY(!must<QPushButton>(*dialog, "importStart")->isVisible());
        QVERIFY(must<QProgressBar>(*dialog, "importProgress")->isVisible());
        QCOMPARE(must<QPushButton>(*dialog, "importClose")->text(), QStringLiteral("Stop"));
        for (int i = 0; i < answers.size(); ++i) {
            if (i == stopAfter) {
                // Escape during an upload stops the run after it and keeps the dialog open.
                QTest::keyClick(dialog, Qt::Key_Escape);
                QVERIFY(dialog->isVisible());
            }
            QVERIFY(answerUpload(answers[i]));
        }
        QTRY_COMPARE(must<QPushButton>(*dialog, "importClose")->text(), QStringLiteral("Close"));
        QCOMPARE(textOf(*dialog, "importResult"), result);
        // The notice's colour tells its level.
        QVERIFY(must<QLabel>(*dialog, "importResult")->styleSheet().contains(level == "info" ? "#d4ff3a" : "#ffb547"));
        QVERIFY(!must<QProgressBar>(*dialog, "importProgress")->isVisible());
        QVERIFY(!must<QPushButton>(*dialog, "importStart")->isVisible());
        // Now Escape closes it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(open.isNull());
    }

    // Files that are not exports say why in the list column and open nothing.
    void aFileThatIsNotAnExport_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("problem");
        const QString notExport = QStringLiteral("This file isn't a Bitwarden JSON export.");
        QTest::newRow("empty") << QByteArray() << notExport;
        QTest::newRow("csv") << QByteArray("name,login_uri,login_username,login_password\nMail,https://m,r,p\n")
                             << notExport;
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << notExport;
        QTest::newRow("deeply nested") << QByteArray(100000, '[') + QByteArray(100000, ']') << notExport;
        QTest::newRow("encrypted")
            << QByteArray(R"({"encrypted":true,"passwordProtected":true,"data":"2.AAAA|BBBB|CCCC","items":[]})")
            << "This export is encrypted. Export again from Bitwarden as plain JSON, and delete that file afterwards.";
        QTest::newRow("too large") << QByteArray() << "This file is too large to be a Bitwarden export.";
    }

    void aFileThatIsNotAnExport()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QFile file(dir.filePath("export.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        if (QByteArray(QTest::currentDataTag()) == "too large") {
            QVERIFY(file.resize(200LL * 1024 * 1024)); // sparse: nothing is written
        }
        file.close();
        qh::ui::AppWindow window(driver->app());
        window.show();
        auto* page = window.findChild<qh::ui::VaultPage*>();
        page->importFile(file.fileName());
        QTRY_COMPARE(textOf(window, "vaultImportProblem"), problem);
        QVERIFY(!window.findChild<ImportDialog*>());

        page->importFile(dir.filePath("missing.json"));
        QVERIFY(textOf(window, "vaultImportProblem").startsWith("Couldn't read that file: "));
    }

    void anExportOpensTheDialog()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("export.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"encrypted":false,"folders":[],"items":[{"type":1,"name":"Mail","login":{"username":"robin"}}]})");
        file.close();
        qh::ui::AppWindow window(driver->app());
        window.show();
        window.findChild<qh::ui::VaultPage*>()->importFile(file.fileName());
        QTRY_VERIFY(window.findChild<ImportDialog*>());
        auto* dialog = window.findChild<ImportDialog*>();
        QCOMPARE(textOf(*dialog, "importSummary"), QStringLiteral("Found 1 item: 1 login."));
        QVERIFY(textOf(window, "vaultImportProblem").isEmpty());
        dialog->close();
    }

    // A run of thousands of items takes minutes: the window stays usable, the dialog counts, and a
    // second file waits for the run to end.
    void theWindowStaysUsableDuringARun()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, "three.json", R"({"items":[{"type":1,"name":"A"},{"type":1,"name":"B"},)"
                                                          R"({"type":1,"name":"C"}]})");
        QVERIFY(!path.isEmpty());
        qh::ui::AppWindow window(driver->app());
        window.show();
        auto* page = window.findChild<qh::ui::VaultPage*>();
        page->importFile(path);
        QTRY_VERIFY(window.findChild<ImportDialog*>());
        auto* dialog = window.findChild<ImportDialog*>();
        QVERIFY(dialog->isVisible());
        QVERIFY(!QApplication::activeModalWidget());

        qh::test::click(*dialog, "importStart");
        QCOMPARE(textOf(*dialog, "importCount"), QStringLiteral("0 of 3"));
        QVERIFY(must<QLabel>(*dialog, "importCount")->isVisible());
        QVERIFY(!QApplication::activeModalWidget());
        qh::test::type(window, "vaultSearch", QStringLiteral("zz"));
        QCOMPARE(must<QLineEdit>(window, "vaultSearch")->text(), QStringLiteral("zz"));
        must<QLineEdit>(window, "vaultSearch")->clear();

        QVERIFY(answerUpload(201));
        QTRY_COMPARE(textOf(*dialog, "importCount"), QStringLiteral("1 of 3"));
        page->importFile(path);
        QCOMPARE(textOf(window, "vaultImportProblem"),
                 QStringLiteral("Wait for the import under way to end, or stop it, before importing another file."));
        settlePool();
        QCOMPARE(window.findChildren<ImportDialog*>().size(), 1);

        QVERIFY(answerUpload(201));
        QTRY_COMPARE(textOf(*dialog, "importCount"), QStringLiteral("2 of 3"));
        QVERIFY(answerUpload(201));
        QTRY_COMPARE(textOf(*dialog, "importResult"), QStringLiteral("Imported 3 items."));
        QVERIFY(!must<QLabel>(*dialog, "importCount")->isVisible());

        // Once it has ended, another file replaces the finished window.
        QPointer<ImportDialog> finished(dialog);
        page->importFile(path);
        QTRY_VERIFY(finished.isNull());
        QTRY_COMPARE(window.findChildren<ImportDialog*>().size(), 1);
        window.findChild<ImportDialog*>()->close();
    }

    // The chooser starts where exports land, or at home where there is no downloads folder.
    void theChooserStartsInAFolderThatExists()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
        const QString withoutDownloads = ImportDialog::startFolder();
        QVERIFY(QDir().mkpath(home.filePath("Downloads")));
        const QString withDownloads = ImportDialog::startFolder();
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        QCOMPARE(withoutDownloads, home.path());
        QCOMPARE(withDownloads, home.filePath("Downloads"));
    }

    // The window goes on handling events while a large export is parsed.
    void theWindowRunsWhileAFileParses()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, "export.json", largeExport(2000));
        QVERIFY(!path.isEmpty());
        qh::ui::AppWindow window(driver->app());
        window.show();
        int turns = 0;
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&turns] { ++turns; });
        ticker.start();

        window.findChild<qh::ui::VaultPage*>()->importFile(path);
        QVERIFY(!window.findChild<ImportDialog*>());
        QCOMPARE(textOf(window, "vaultImportProblem"), QStringLiteral("Reading the export…"));
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<ImportDialog*>(), 120000);
        QVERIFY(turns > 0);
        QCOMPARE(textOf(*window.findChild<ImportDialog*>(), "importSummary"),
                 QStringLiteral("Found 2000 items: 2000 logins."));
        QVERIFY(textOf(window, "vaultImportProblem").isEmpty());
        window.findChild<ImportDialog*>()->close();
    }

    // A parse whose page is gone, whose vault locked or that a newer file replaced opens nothing.
    void aLateParseOpensNothing_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("another file chosen") << "another file";
        QTest::newRow("vault locked") << "lock";
        QTest::newRow("window closed") << "close";
    }

    void aLateParseOpensNothing()
    {
        QFETCH(QString, meanwhile);
        // Locking takes a vault of its own, so that the other tests keep theirs open.
        std::unique_ptr<ControllerDriver> own;
        AppController* app = &driver->app();
        if (meanwhile == "lock") {
            own = std::make_unique<ControllerDriver>();
            QVERIFY(own->toUnlocked());
            app = &own->app();
        }
        QTemporaryDir dir;
        const QString large = writeFile(dir, "large.json", largeExport(500));
        const QString small = writeFile(dir, "small.json", R"({"items":[{"type":2,"name":"Note"}]})");
        QVERIFY(!large.isEmpty() && !small.isEmpty());
        auto window = std::make_unique<qh::ui::AppWindow>(*app);
        window->show();
        auto* page = window->findChild<qh::ui::VaultPage*>();

        page->importFile(large);
        if (meanwhile == "another file") {
            page->importFile(small);
        } else if (meanwhile == "lock") {
            app->lock(QString());
        } else {
            window.reset();
        }
        settlePool();

        if (window) {
            const auto dialogs = window->findChildren<ImportDialog*>();
            QCOMPARE(dialogs.size(), meanwhile == "another file" ? 1 : 0);
            if (!dialogs.isEmpty()) {
                QCOMPARE(textOf(*dialogs.front(), "importSummary"), QStringLiteral("Found 1 item: 1 note."));
            }
        }
    }
};

QTEST_MAIN(TestImportDialog)
#include "tst_import_dialog.moc"
