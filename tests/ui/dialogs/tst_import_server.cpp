// Importing an export into the stand-in server: everything arrives once, rate limiting is
// waited out, and a stop or a lost server leaves exactly what was uploaded.
#include "crypto/initialize.h"
#include "import/bitwarden/bitwarden_export.h"
#include "support/controller_fixture.h"
#include "support/stand_in_server.h"
#include "support/two_devices.h"
#include "vault/json_text.h"

#include <QTest>

#include <map>

using namespace qh::client;
using qh::test::Device;
using qh::test::Running;
using qh::test::slowMs;
using qh::vault::OrderedJson;
using Outcome = VaultStore::ImportOutcome;

namespace {

// An export of `count` logins, every fifth in one of two folders, every seventh a favourite.
QByteArray exportOf(int count)
{
    // Builds the export's item array; every item is a login (type 1), and each name, username,
    // password and URI carries the index, so for example count 300 yields 300 distinct entries
    // from "Site 0" to "Site 299".
    OrderedJson items = OrderedJson::array();
    for (int i = 0; i < count; ++i) {
        OrderedJson item{{"type", 1},
                         {"name", "Site " + std::to_string(i)},
                         {"login",
                          {{"username", "robin" + std::to_string(i)},
                           {"password", "pw-" + std::to_string(i * 7919)},
                           {"uris", OrderedJson::array({{{"uri", "https://site" + std::to_string(i) + ".example"}}})}}},
                         {"favorite", i % 7 == 0}};
        // Only multiples of 5 get a folder: multiples of 10 (0, 10, 20…) go to f1 "Work", the rest
        // (5, 15, 25…) to f2 "Home"; indices divisible by 7 are favourites, so Site 0 is both in
        // Work and starred.
        if (i % 5 == 0) {
            item["folderId"] = i % 10 == 0 ? "f1" : "f2";
        }
        items.push_back(item);
    }
    // Both folders are declared at the top level so every folderId set above names a folder the
    // export defines.
    const OrderedJson root{{"encrypted", false},
                           {"folders", OrderedJson::array({{{"id", "f1"}, {"name", "Work"}}, {{"id", "f2"}, {"name", "Home"}}})},
                           {"items", items}};
    return QByteArray::fromStdString(qh::vault::dumpJson(root));
}

// name → "folder name|favourite|payload" for every item the device holds.
std::map<std::string, std::string> contents(Running& app)
{
    // Keyed by item name, so two items with the same name would collapse into one entry; the names
    // from exportOf are all different.
    std::map<std::string, std::string> seen;
    // Folder ids are mapped to names so the result compares folder membership by name, independent
    // of whatever ids the store assigns.
    std::map<std::string, QString> folderNames;
    for (const Folder& folder : app.controller->store().folders()) {
        folderNames[folder.id] = folder.name;
    }
    for (const VaultItem& item : app.controller->store().items()) {
        // An item without a folder gets an empty folder name, so its entry starts with "|"; an
        // unknown id also yields an empty name because operator[] inserts one.
        const QString folder = item.folderId ? folderNames[*item.folderId] : QString();
        // Example: Site 10 gives "Work|-|" followed by its payload JSON, Site 7 gives "|*|…",
        // since 7 has no folder but is divisible by 7.
        seen[item.payload.name()] = folder.toStdString() + "|" + (item.isFavorite ? "*" : "-") + "|" +
                                    qh::vault::dumpJson(item.payload.json());
    }
    return seen;
}

} // namespace

// The server and control objects used below come from the StandInServer base, which is shared by
// every test in the class.
class TestImportServer : public QObject, private qh::test::StandInServer
{
    Q_OBJECT

    int accounts = 0;

    std::unique_ptr<Running> openVault(Device& device)
    {
        auto app = std::make_unique<Running>(device, server->baseUrl());
        // The counter gives each opened vault its own numbered account, 1 on the first call, so no
        // test sees another test's items.
        const QString problem = app->openNewVault(*control, QStringLiteral("import%1@example.com").arg(++accounts));
        // Returns null when the vault could not be opened or the first sync failed; callers
        // QVERIFY the pointer before use.
        return problem.isEmpty() && qh::test::synced(*app) ? std::move(app) : nullptr;
    }

    // Starts an import and spins the event loop until the finish callback fires or 4 × slowMs
    // pass; an empty optional means the run did not finish in time.
    static std::optional<Outcome> run(Running& app, ImportData data, std::function<void(int)> onProgress = {})
    {
        std::optional<Outcome> outcome;
        app.controller->store().startImport(
            std::move(data),
            [onProgress](int done, int) {
                if (onProgress) {
                    onProgress(done);
                }
            },
            [&outcome](Outcome finished) { outcome = std::move(finished); });
        (void)QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 4 * slowMs);
        return outcome;
    }

private slots:
    void initTestCase()
    {
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    // 300 items arrive once each, with their folders and stars, and read back equal from a
    // fresh download; a burst of rate limiting on the way is waited out.
    void everythingArrivesOnce()
    {
        Device device;
        auto app = openVault(device);
        QVERIFY(app);
        // Shortens the wait between retries so the four rate-limited replies injected below are
        // waited out quickly.
        app->controller->store().setImportRetryDelay(50);
        const ImportData data = parseBitwardenExport(exportOf(300));
        QCOMPARE(int(data.items.size()), 300);
        bool limited = false;
        // At the first report of 100 items done, the control endpoint makes the next 4 item POSTs
        // answer 429; the limited flag keeps it to one injection even if 100 is reported again.
        const auto outcome = run(*app, data, [&](int done) {
            if (done == 100 && !limited) {
                limited = true;
                QCOMPARE(control->post("/_control/inject",
                                       {{"pathPrefix", "/api/items"}, {"method", "POST"}, {"status", 429}, {"count", 4}})
                             .status,
                         200);
            }
        });
        QVERIFY(outcome);
        QVERIFY(limited);
        // All 300 imported with nothing failed means each rate-limited upload was retried until it
        // succeeded.
        QCOMPARE(outcome->imported, 300);
        QCOMPARE(outcome->failed, 0);
        QCOMPARE(outcome->notImported, 0);
        QVERIFY(outcome->error.isEmpty());
        // A snapshot of the device's store right after the import, compared with what a later
        // download brings back.
        const auto uploaded = contents(*app);

        // What the server holds, read by a fresh download.
        QVERIFY(qh::test::synced(*app));
        const auto downloaded = contents(*app);
        // 300 distinct names read back means no item was lost.
        QCOMPARE(downloaded.size(), std::size_t(300));
        QVERIFY(downloaded == uploaded);
        // Site 10 is in f1, and 10 is not divisible by 7, so it reads "Work|-"; Site 5 is in f2,
        // giving "Home|-"; Site 7 has no folder but is a favourite, giving "|*|".
        QCOMPARE(downloaded.at("Site 10").substr(0, 6), std::string("Work|-"));
        QCOMPARE(downloaded.at("Site 5").substr(0, 6), std::string("Home|-"));
        QCOMPARE(downloaded.at("Site 7").substr(0, 3), std::string("|*|"));
        // Exactly two folders, so the folders were created once.
        QCOMPARE(app->controller->store().folders().size(), std::size_t(2));
    }

    // A stop mid-run leaves exactly the items uploaded before it.
    void stopLeavesWhatWasUploaded()
    {
        Device device;
        auto app = openVault(device);
        QVERIFY(app);
        VaultStore& store = app->controller->store();
        // Stops the run when the progress callback reports 12 of the 40 items done.
        const auto outcome = run(*app, parseBitwardenExport(exportOf(40)), [&](int done) {
            if (done == 12) {
                store.stopImportRun();
            }
        });
        QVERIFY(outcome);
        QVERIFY(outcome->stopped);
        // 12 imported plus 28 not imported accounts for all 40 items.
        QCOMPARE(outcome->imported, 12);
        QCOMPARE(outcome->notImported, 28);
        // After a fresh sync the store holds the 12 items the server received before the stop.
        QVERIFY(qh::test::synced(*app));
        QCOMPARE(store.items().size(), std::size_t(12));
    }

    // The server going away ends the run with what was and wasn't imported. Last: it stops the server.
    void aLostServerEndsTheRun()
    {
        Device device;
        auto app = openVault(device);
        QVERIFY(app);
        // Stops the server itself once 9 of 30 items are done; 9 imported plus 21 not imported
        // makes 30.
        const auto outcome = run(*app, parseBitwardenExport(exportOf(30)), [&](int done) {
            if (done == 9) {
                QVERIFY(server->stop());
            }
        });
        QVERIFY(outcome);
        QCOMPARE(outcome->imported, 9);
        QCOMPARE(outcome->notImported, 21);
        // A lost server is reported as an error with stopped false, which tells it apart from a
        // stop by the user.
        QVERIFY(!outcome->error.isEmpty());
        QVERIFY(!outcome->stopped);
    }
};

QTEST_MAIN(TestImportServer)
#include "tst_import_server.moc"
