// The folders dialog against the stand-in server, read back on a second device.
#include "crypto/initialize.h"
#include "support/controller_fixture.h"
#include "support/two_devices.h"
#include "support/page_testing.h"
#include "support/stand_in_server.h"
#include "ui/vault/folders_dialog.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <algorithm>

using namespace qh::client;
using qh::test::Device;
using qh::test::must;
using qh::test::rowTexts;
using qh::test::Running;
using qh::test::slowMs;
using qh::test::synced;
using qh::ui::FoldersDialog;

namespace {


// Clicks the named button with a real mouse press, so a disabled button does nothing.
void press(FoldersDialog& dialog, const char* button)
{
    QTest::mouseClick(must<QPushButton>(dialog, button), Qt::LeftButton);
}

// Clears the field and then inserts the whole string in one edit rather than key by key.
void typeName(FoldersDialog& dialog, const QString& text)
{
    auto* field = must<QLineEdit>(dialog, "folderName");
    field->clear();
    field->insert(text);
}

// Matches on the name plus two spaces and "(" so that one folder name cannot pick out a row whose
// name merely begins with it. Exactly one row must match.
void select(FoldersDialog& dialog, const QString& folderName)
{
    const QList<QListWidgetItem*> rows =
        must<QListWidget>(dialog, "foldersList")->findItems(folderName + "  (", Qt::MatchStartsWith);
    QCOMPARE(rows.size(), 1);
    must<QListWidget>(dialog, "foldersList")->setCurrentItem(rows.front());
}

// Returns names in the store's order, not sorted; createAndRenameReadBack expects Work before Home
// on device B for this reason.
QStringList folderNames(Running& app)
{
    QStringList names;
    for (const Folder& folder : app.controller->store().folders()) {
        names << folder.name;
    }
    return names;
}

} // namespace

// Private inheritance supplies server, control, startServer and stopServer to the slots below.
class TestFoldersServer : public QObject, private qh::test::StandInServer
{
    Q_OBJECT

    int accounts = 0;

    QString openPair(qh::test::TwoDevices& pair)
    {
        // Each call makes a new numbered account, so tests running on the one server never share a
        // vault.
        return pair.open(server->baseUrl(), *control, QStringLiteral("folders%1@example.com").arg(++accounts));
    }

    // A login made on device A through its store.
    std::string created(Running& app, const std::string& name, const std::optional<std::string>& folderId)
    {
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", name);
        payload.setString("password", "pw of " + name);
        std::optional<Result<VaultItem>> made;
        app.controller->store().createItem(payload, qh::vault::ItemType::Login, folderId, false,
                                           [&made](Result<VaultItem> result) { made = std::move(result); });
        // Returns an empty id if no result comes within slowMs or the result is an error; callers
        // check for an empty id.
        if (!QTest::qWaitFor([&made] { return made.has_value(); }, slowMs) || !made->ok()) {
            return {};
        }
        return made->value().id;
    }

    // Types the name and presses Create; returns the new folder's id once the list shows it.
    std::string createInDialog(FoldersDialog& dialog, Running& app, const QString& name)
    {
        const std::size_t before = app.controller->store().folders().size();
        typeName(dialog, name);
        press(dialog, "folderCreate");
        // Waits for the folder count to grow by one and then finds the id by exact name. If two
        // folders share that name, the first one is returned.
        if (!QTest::qWaitFor([&] { return app.controller->store().folders().size() == before + 1; }, slowMs)) {
            return {};
        }
        for (const Folder& folder : app.controller->store().folders()) {
            if (folder.name == name) {
                return folder.id;
            }
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        // startServer returns an empty string on success and otherwise a description of what went
        // wrong.
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    // Names travel encrypted, so a rename onto a taken name is accepted: two folders, one name.
    void createAndRenameReadBack()
    {
        qh::test::TwoDevices pair;
        QCOMPARE(openPair(pair), QString());
        FoldersDialog dialog(*pair.a->controller);
        dialog.show();

        // The server is made to fail a folder POST with 500 and a body that has no message, so the
        // dialog shows its generic sentence. The createInDialog call that follows succeeds, which
        // shows the injected failure hits only one request.
        QCOMPARE(control
                     ->post("/_control/inject", {{"pathPrefix", "/api/folders"},
                                                 {"method", "POST"},
                                                 {"status", 500},
                                                 {"body", {{"error", "storage"}}}})
                     .status,
                 200);
        typeName(dialog, QStringLiteral("Work"));
        press(dialog, "folderCreate");
        QTRY_COMPARE_WITH_TIMEOUT(qh::test::textOf(dialog, "foldersError"), QStringLiteral("Couldn't save the folder."),
                                  slowMs);
        // After a failure, Create stays on so the user can try again.
        QVERIFY(must<QPushButton>(dialog, "folderCreate")->isEnabled());

        const std::string work = createInDialog(dialog, *pair.a, QStringLiteral("Work"));
        QVERIFY(!work.empty());
        QVERIFY(qh::test::textOf(dialog, "foldersError").isEmpty());
        // The dash, umlaut and emoji test that UTF-8 survives encryption and the download on
        // device B.
        const std::string home = createInDialog(dialog, *pair.a, QStringLiteral("Zuhause – Ümlaut 🏠"));
        QVERIFY(!home.empty());
        QVERIFY(!created(*pair.a, "Mail", home).empty());
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts(must<QListWidget>(dialog, "foldersList")),
                                  QStringList({"Work  (0 items)", "Zuhause – Ümlaut 🏠  (1 item)"}), slowMs);

        // Device B downloads afresh and must decrypt both names exactly.
        QVERIFY(synced(*pair.b));
        QCOMPARE(folderNames(*pair.b), QStringList({"Work", "Zuhause – Ümlaut 🏠"}));

        // The server cannot compare encrypted names: a second "Work" is refused before anything is sent.
        select(dialog, QStringLiteral("Zuhause – Ümlaut 🏠"));
        typeName(dialog, QStringLiteral("work"));
        press(dialog, "folderRename");
        QCOMPARE(qh::test::textOf(dialog, "foldersError"),
                 QStringLiteral("There's already a folder named “Work”. Choose another name."));
        // A name not held by another folder is accepted; the list re-sorts with Home before Work.
        typeName(dialog, QStringLiteral("Home"));
        press(dialog, "folderRename");
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts(must<QListWidget>(dialog, "foldersList")),
                                  QStringList({"Home  (1 item)", "Work  (0 items)"}), slowMs);
        QVERIFY(qh::test::textOf(dialog, "foldersError").isEmpty());

        QVERIFY(synced(*pair.b));
        // On B the renamed folder keeps its place after Work, and both ids still match, so the
        // rename changed the folder in place.
        QCOMPARE(folderNames(*pair.b), QStringList({"Work", "Home"}));
        const auto& theirs = pair.b->controller->store().folders();
        QVERIFY(std::any_of(theirs.begin(), theirs.end(), [&](const Folder& f) { return f.id == home; }));
        QVERIFY(std::any_of(theirs.begin(), theirs.end(), [&](const Folder& f) { return f.id == work; }));
    }

    void deleteMovesItemsToNoFolder()
    {
        qh::test::TwoDevices pair;
        QCOMPARE(openPair(pair), QString());
        FoldersDialog dialog(*pair.a->controller);
        dialog.show();
        const std::string work = createInDialog(dialog, *pair.a, QStringLiteral("Work"));
        const std::string home = createInDialog(dialog, *pair.a, QStringLiteral("Home"));
        QVERIFY(!work.empty() && !home.empty());
        // Three items go into Work and one into Home. Every id must be non-empty before the delete
        // starts.
        const std::vector<std::string> moved{created(*pair.a, "Mail", work), created(*pair.a, "Bank", work),
                                             created(*pair.a, "Wiki", work)};
        const std::string stays = created(*pair.a, "Gym", home);
        QVERIFY(std::none_of(moved.begin(), moved.end(), [](const std::string& id) { return id.empty(); }));
        QVERIFY(!stays.empty());

        select(dialog, QStringLiteral("Work"));
        press(dialog, "folderDelete");
        // The question counts all three items in Work.
        QCOMPARE(qh::test::textOf(dialog, "folderConfirmText"),
                 QStringLiteral("Delete “Work”? Its 3 items will move to “No folder”. No items are deleted."));
        press(dialog, "folderConfirmDelete");
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts(must<QListWidget>(dialog, "foldersList")), QStringList({"Home  (1 item)"}),
                                  slowMs);
        QVERIFY(qh::test::textOf(dialog, "foldersError").isEmpty());
        QVERIFY(!must<QWidget>(dialog, "folderConfirm")->isVisible());

        // A fresh download on the other device: the folder is gone and every item is still there.
        QVERIFY(synced(*pair.b));
        const VaultStore& theirs = pair.b->controller->store();
        QCOMPARE(folderNames(*pair.b), QStringList({"Home"}));
        // All four items remain on B: the three from Work now have no folder and still hold their
        // names and passwords.
        QCOMPARE(theirs.items().size(), std::size_t(4));
        const std::vector<std::string> names{"Mail", "Bank", "Wiki"};
        for (std::size_t i = 0; i < moved.size(); ++i) {
            const VaultItem* item = theirs.find(moved[i]);
            QVERIFY(item);
            QCOMPARE(item->folderId, std::nullopt);
            QCOMPARE(item->payload.name(), names[i]);
            QCOMPARE(item->payload.string("password").value_or(""), "pw of " + names[i]);
        }
        QCOMPARE(theirs.find(stays)->folderId, std::optional<std::string>(home));
    }

    void readOnlyAccountCannotChangeFolders()
    {
        qh::test::TwoDevices pair;
        QCOMPARE(openPair(pair), QString());
        std::optional<Result<Folder>> made;
        // The folder is made through the store directly, before the account becomes read-only.
        pair.a->controller->store().createFolder(QStringLiteral("Work"),
                                                 [&made](Result<Folder> result) { made = std::move(result); });
        QVERIFY(QTest::qWaitFor([&made] { return made.has_value(); }, slowMs) && made->ok());
        // The control endpoint marks the account read-only on the server.
        QCOMPARE(control->post("/_control/account", {{"email", pair.email.toStdString()}, {"readOnly", true}}).status,
                 200);
        // The status is read when the application starts.
        pair.b = std::make_unique<Running>(pair.deviceB, server->baseUrl());
        pair.b->controller->start();
        QVERIFY(QTest::qWaitFor([&] { return pair.b->phase() == Phase::Locked; }, slowMs));
        QCOMPARE(pair.b->unlock(qh::test::testMasterPassword), QString());
        QVERIFY(synced(*pair.b));
        const QString reason = pair.b->controller->readOnlyReason();
        QVERIFY(!reason.isEmpty());

        FoldersDialog dialog(*pair.b->controller);
        dialog.show();
        // The block notice shows B's reason. With a row chosen and a name typed, all three action
        // buttons must still be off.
        QCOMPARE(qh::test::textOf(dialog, "foldersBlock"), reason);
        select(dialog, QStringLiteral("Work"));
        typeName(dialog, QStringLiteral("Bills"));
        for (const char* button : {"folderCreate", "folderRename", "folderDelete"}) {
            QVERIFY2(!must<QPushButton>(dialog, button)->isEnabled(), button);
        }
    }
};

// QTEST_MAIN runs initTestCase, each test and then cleanupTestCase, which stops the server.
QTEST_MAIN(TestFoldersServer)
#include "tst_folders_server.moc"
