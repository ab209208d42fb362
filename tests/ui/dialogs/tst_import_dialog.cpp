// The import dialog: what it says about a parsed export, the run it starts and stops, and its outcome.
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "support/sample_vault.h"
#include "ui/dialogs/import_dialog.h"
#include "ui/vault/vault_page.h"
#include "ui/window/app_window.h"
#include "vault/json_text.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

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
        QTest::newRow("one of two kinds") << 1 << 1 << 0 << 0 << "Found 2 items: 1 logins, 1 notes."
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
        QCOMPARE(textOf(window, "vaultImportProblem"), problem);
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
        auto* dialog = window.findChild<ImportDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(textOf(*dialog, "importSummary"), QStringLiteral("Found 1 item: 1 logins."));
        QVERIFY(textOf(window, "vaultImportProblem").isEmpty());
        dialog->close();
    }
};

QTEST_MAIN(TestImportDialog)
#include "tst_import_dialog.moc"
