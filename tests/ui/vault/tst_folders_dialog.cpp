/*
 * Tests the folders dialog against a ControllerDriver whose scripted transport holds each outgoing
 * request as a Pending until the test answers it, so the test picks every status, body and failure
 * sentence. Each test serves a sample vault with serve(), opens a new dialog with open(), and
 * works it through child widgets found by object name. It pops requests with take() and answers
 * them with complete(), using bodies that storedFolder or storedItem build from what the client
 * sent. The driver and its unlocked session last for the whole run, so cleanup deletes the dialog
 * and drops unanswered requests after every test. sentName decrypts outgoing folder names with the
 * session's vault key.
 */
#include "crypto/aead.h"
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "support/sample_vault.h"
#include "ui/vault/folders_dialog.h"
#include "vault/json_text.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <map>

using namespace qh::client;
using namespace qh::ui;
using qh::test::ControllerDriver;
using qh::test::loginPayload;
using qh::test::must;
using qh::test::rowTexts;
using qh::test::textOf;
using qh::vault::OrderedJson;
using Pending = qh::test::ScriptedTransport::Pending;
using Sample = qh::test::SampleItem;

namespace {

// True only when the label is both visible and its style sheet contains this fixed text, so a
// hidden label or one styled differently is never counted as an error.
bool isError(const QLabel* notice)
{
    return notice->isVisible() && notice->styleSheet().contains(QStringLiteral("255,85,68"));
}

// Builds a login sample whose password is "pw-" plus the id, which later tests use to check that
// payloads survive a folder delete; a nullopt folderId leaves the item in no folder.
Sample inFolder(const std::string& id, const std::string& name, const std::optional<std::string>& folderId)
{
    Sample sample(id, 0, loginPayload(name, "robin", "pw-" + id));
    sample.folderId = folderId;
    return sample;
}

} // namespace

class TestFoldersDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerDriver> driver;
    // QPointer becomes null once the dialog deletes itself on close; closedBeforeTheAnswer waits
    // on that, and deleting the null data() in cleanup does nothing.
    QPointer<FoldersDialog> dialog;

    // Starts a store refresh with an empty callback, then has serveVault answer it with these
    // items and folders; a failed QVERIFY here returns only from this helper, though the test is
    // still marked failed.
    void serve(const std::vector<Sample>& items, const qh::test::SampleFolders& folders = {})
    {
        driver->app().store().refresh([] {});
        QVERIFY(qh::test::serveVault(*driver, items, folders));
    }

    // WA_DeleteOnClose makes the Close button destroy the dialog. Waiting until the window is
    // active lets the key clicks that follow reach the name field.
    void open()
    {
        dialog = new FoldersDialog(driver->app());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
    }

    // These lookups bind the tests to the dialog's object names, so renaming a widget there breaks
    // every test that uses it.
    QListWidget* list() const { return must<QListWidget>(*dialog, "foldersList"); }
    QLineEdit* name() const { return must<QLineEdit>(*dialog, "folderName"); }
    QPushButton* button(const char* objectName) const { return must<QPushButton>(*dialog, objectName); }
    void press(const char* objectName) { QTest::mouseClick(button(objectName), Qt::LeftButton); }
    bool confirmShown() const { return must<QWidget>(*dialog, "folderConfirm")->isVisible(); }

    // Clears the field and then types one key at a time, so the dialog reacts to each character,
    // unlike the single setText used in takenNamesAreRefused.
    void typeName(const QString& text)
    {
        name()->clear();
        QTest::keyClicks(name(), text);
    }

    // Takes the oldest request of this method whose URL contains `part` off the queue, once it is sent.
    std::optional<Pending> take(const QByteArray& method, const QString& part)
    {
        auto& pending = driver->transport.pending;
        const auto match = [&] {
            return std::find_if(pending.begin(), pending.end(), [&](const Pending& p) {
                return p.request.method == method && p.request.url.contains(part);
            });
        };
        // Runs the event loop for up to 10 s so the dialog can send the request; on timeout it
        // returns nullopt, which every caller checks with QVERIFY.
        if (!QTest::qWaitFor([&] { return match() != pending.end(); }, 10000)) {
            return std::nullopt;
        }
        const auto found = match();
        // The entry is moved out before erase destroys it, so the returned Pending now owns the
        // completion callback that answers the request.
        Pending taken = std::move(*found);
        pending.erase(found);
        return taken;
    }

    // Counts every request sent so far, answered or not, which is why tests compare a count taken
    // before an action with one taken after it.
    int sent(const QByteArray& method, const QString& part) const
    {
        const auto& requests = driver->transport.sent;
        return int(std::count_if(requests.begin(), requests.end(),
                                 [&](const HttpRequest& r) { return r.method == method && r.url.contains(part); }));
    }

    // The folder name a request body carries, decrypted.
    QString sentName(const Pending& request) const
    {
        // Needs an unlocked session, because unlockedKeys() is dereferenced. The ciphertext and
        // nonce come from the body fields encryptedNameBase64 and nameNonceBase64.
        const OrderedJson body = qh::vault::parseJson(request.request.body.toStdString());
        const auto& key = driver->app().session().unlockedKeys()->vaultKey;
        const qh::crypto::Bytes plain = qh::crypto::aeadDecrypt(body.at("encryptedNameBase64").get<std::string>(),
                                                                body.at("nameNonceBase64").get<std::string>(),
                                                                qh::crypto::ByteSpan(key.data, key.bytes));
        return QString::fromUtf8(reinterpret_cast<const char*>(plain.data()), qsizetype(plain.size()));
    }

    // What the server stores for a folder write: the sent record under its id.
    static QByteArray storedFolder(const Pending& request, const std::string& id)
    {
        // Echoes the sent record back with the id the server would assign, so the dialog's list
        // shows the name exactly as it was encrypted.
        OrderedJson record = qh::vault::parseJson(request.request.body.toStdString());
        record["id"] = id;
        return QByteArray::fromStdString(qh::vault::dumpJson(record));
    }

    // What the server stores for an item update: the sent record, one version on.
    static QByteArray storedItem(const Pending& request)
    {
        OrderedJson record = qh::vault::parseJson(request.request.body.toStdString());
        // The id is the last URL segment, e.g. "/items/a" gives "a"; an expectedVersion of 0
        // becomes version 1, and expectedVersion is dropped from the stored record.
        record["id"] = request.request.url.section('/', -1).toStdString();
        record["type"] = 0;
        record["version"] = record.at("expectedVersion").get<int>() + 1;
        record.erase("expectedVersion");
        return QByteArray::fromStdString(qh::vault::dumpJson(record));
    }

    static void complete(Pending& request, int status, const QByteArray& body, const QString& failure = {})
    {
        // A status of 0 together with a failure sentence stands for a request that got no answer;
        // saveFailureIsShown and deleteFailureWithoutResponse use it that way.
        request.completion(HttpResponse{status, body, failure});
    }

    void selectFolder(const QString& folderName)
    {
        // Matching on the name plus two spaces and "(" keeps "Home" from also matching the row
        // "Home 10  (0 items)". Exactly one row must match.
        const QList<QListWidgetItem*> rows = list()->findItems(folderName + "  (", Qt::MatchStartsWith);
        QCOMPARE(rows.size(), 1);
        list()->setCurrentItem(rows.front());
    }

private slots:
    void initTestCase()
    {
        // One driver serves every test. It is unlocked once and given an empty vault before the
        // first test runs.
        driver = std::make_unique<ControllerDriver>();
        QVERIFY(driver->reach(ControllerDriver::Reach::Unlocked));
        QVERIFY(qh::test::serveVault(*driver, {}));
    }

    void cleanup()
    {
        // Runs after every test, failed ones included, so no dialog or unanswered request carries
        // over into the next case.
        delete dialog.data();
        driver->transport.pending.clear();
    }

    // In reading order, numbers by value; only an exact id match counts an item.
    void listsFoldersWithCounts()
    {
        // "F-WORK" differs from "f-work" only in case, so Stray must not count toward Work's 2
        // items. Loose has no folder. "home 9" before "Home 10" shows that sorting ignores case
        // and orders numbers by value. "Taxes %2" must reach the row text unchanged.
        serve(
            {inFolder("a", "Mail", "f-work"), inFolder("b", "Bank", "f-work"), inFolder("c", "Gym", "f-home"),
             inFolder("d", "Loose", std::nullopt), inFolder("e", "Stray", "F-WORK")},
            {{"f-work", "Work"}, {"f-home", "Home"}, {"f-taxes", "Taxes %2"}, {"f-10", "Home 10"}, {"f-9", "home 9"}});
        open();
        QCOMPARE(rowTexts(list()), QStringList({"Home  (1 item)", "home 9  (0 items)", "Home 10  (0 items)",
                                                "Taxes %2  (0 items)", "Work  (2 items)"}));
        // Row 3 is Taxes in sorted order. UserRole holds the folder id and UserRole + 1 holds the
        // plain name, without the count suffix.
        QCOMPARE(list()->item(3)->data(Qt::UserRole).toString(), QStringLiteral("f-taxes"));
        QCOMPARE(list()->item(3)->data(Qt::UserRole + 1).toString(), QStringLiteral("Taxes %2"));
        // Nothing is current when the dialog opens, and the block notice stays empty while the
        // vault is writable.
        QCOMPARE(dialog->currentFolderId(), std::nullopt);
        QVERIFY(textOf(*dialog, "foldersBlock").isEmpty());

        // Choosing a row copies that folder's name into the name field.
        selectFolder("Home");
        QCOMPARE(dialog->currentFolderId(), std::optional<std::string>("f-home"));
        QCOMPARE(name()->text(), QStringLiteral("Home"));
    }

    void buttonsFollowSelectionAndName_data()
    {
        QTest::addColumn<QString>("folder"); // empty: no row current
        QTest::addColumn<QString>("typed");  // replaces the name the row put in
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("rename");
        QTest::addColumn<bool>("remove");
        // Together these rows show the rules: Create needs a name that is not blank, Rename needs
        // a row and such a name, and Delete needs only a row.
        QTest::newRow("nothing") << ""
                                 << "" << false << false << false;
        QTest::newRow("blank name") << ""
                                    << "   " << false << false << false;
        QTest::newRow("new name") << ""
                                  << "Bills" << true << false << false;
        QTest::newRow("row, another name") << "Work"
                                           << "Office" << true << true << true;
        QTest::newRow("row, name emptied") << "Work"
                                           << "" << false << false << true;
        QTest::newRow("row, blank name") << "Work"
                                         << "  " << false << false << true;
    }

    void buttonsFollowSelectionAndName()
    {
        QFETCH(QString, folder);
        QFETCH(QString, typed);
        QFETCH(bool, create);
        QFETCH(bool, rename);
        QFETCH(bool, remove);
        serve({}, {{"f-work", "Work"}, {"f-home", "Home"}});
        open();
        if (!folder.isEmpty()) {
            selectFolder(folder);
        }
        typeName(typed);
        QCOMPARE(button("folderCreate")->isEnabled(), create);
        QCOMPARE(button("folderRename")->isEnabled(), rename);
        QCOMPARE(button("folderDelete")->isEnabled(), remove);

        // A disabled button sends nothing, however it is pressed.
        const int writes = sent("POST", "/folders") + sent("PUT", "/folders/");
        press("folderCreate");
        press("folderRename");
        // The count must rise by one for each enabled button that was pressed; for example "row,
        // another name" adds 2, because "Office" is not taken.
        QCOMPARE(sent("POST", "/folders") + sent("PUT", "/folders/"), writes + int(create) + int(rename));
    }

    void createSendsTrimmedNameAndEmptiesField()
    {
        serve({}, {{"f-work", "Work"}});
        open();
        typeName("  Bills  ");
        // The field holds "  Bills  " and the POST must carry "Bills", so the name is trimmed
        // before it is encrypted.
        QTest::keyClick(name(), Qt::Key_Return); // with no folder chosen, Enter creates
        // Create turns off while the POST is still unanswered, even though the field still holds
        // text.
        QVERIFY(!button("folderCreate")->isEnabled());
        std::optional<Pending> post = take("POST", "/folders");
        QVERIFY(post);
        QCOMPARE(sentName(*post), QStringLiteral("Bills"));
        complete(*post, 201, storedFolder(*post, "f-bills"));

        // QTRY lets the event loop apply the answer. Bills sorts before Work, and the field is
        // emptied only after the save succeeds.
        QTRY_COMPARE(rowTexts(list()), QStringList({"Bills  (0 items)", "Work  (0 items)"}));
        QCOMPARE(name()->text(), QString());
        QVERIFY(!button("folderCreate")->isEnabled());
        QVERIFY(textOf(*dialog, "foldersError").isEmpty());
    }

    // Folder names are encrypted, so the server cannot refuse a duplicate: the dialog does, for a
    // name that reads the same as another folder's.
    void takenNamesAreRefused_data()
    {
        QTest::addColumn<QString>("folder"); // the row chosen first; empty: none, so the name is a new folder's
        QTest::addColumn<QString>("typed");
        QTest::newRow("create, same name") << ""
                                           << "Work";
        QTest::newRow("create, other case and spaces") << ""
                                                       << "  wORK ";
        // The full-width first letter must count as a plain W, so the duplicate check folds letter
        // width as well as case and outer spaces.
        QTest::newRow("create, full-width letters") << ""
                                                    << "\uff37ork";
        QTest::newRow("rename to another folder's name") << "Home"
                                                         << "work";
    }

    void takenNamesAreRefused()
    {
        QFETCH(QString, folder);
        QFETCH(QString, typed);
        serve({inFolder("a", "Mail", "f-home")}, {{"f-work", "Work"}, {"f-home", "Home"}});
        open();
        if (!folder.isEmpty()) {
            selectFolder(folder);
        }
        // setText puts the whole name in at once. Each row then sends Enter, which creates when no
        // row is chosen and renames when one is.
        name()->setText(typed);
        const int writes = sent("POST", "/folders") + sent("PUT", "/folders/");
        QTest::keyClick(name(), Qt::Key_Return);
        // No POST or PUT may leave the client; the refusal happens entirely inside the dialog.
        QCOMPARE(sent("POST", "/folders") + sent("PUT", "/folders/"), writes);
        // The message quotes the existing folder's own spelling, "Work", not what was typed, in
        // every row.
        QCOMPARE(textOf(*dialog, "foldersError"),
                 QStringLiteral("There's already a folder named “Work”. Choose another name."));
        QVERIFY(isError(must<QLabel>(*dialog, "foldersError")));
        // Focus returns to the field and the typed text stays, so the user can edit it in place.
        // The list is unchanged.
        QVERIFY(name()->hasFocus());
        QCOMPARE(name()->text(), typed);
        QCOMPARE(rowTexts(list()), QStringList({"Home  (1 item)", "Work  (0 items)"}));
    }

    // A folder may take a new spelling of its own name.
    void renameChangesOnlyTheLetterCase()
    {
        serve({}, {{"f-work", "Work"}, {"f-home", "Home"}});
        open();
        selectFolder("Work");
        typeName("WORK");
        QTest::keyClick(name(), Qt::Key_Return); // with a folder chosen, Enter renames it
        // A rename is a PUT to the chosen folder's id. Matching its own name in another case is
        // not treated as taken.
        std::optional<Pending> put = take("PUT", "/folders/f-work");
        QVERIFY(put);
        QCOMPARE(sentName(*put), QStringLiteral("WORK"));
        complete(*put, 200, storedFolder(*put, "f-work"));
        // The renamed row keeps its place in the sort, because ordering ignores case.
        QTRY_COMPARE(rowTexts(list()), QStringList({"Home  (0 items)", "WORK  (0 items)"}));
        QVERIFY(textOf(*dialog, "foldersError").isEmpty());
    }

    // A row can be current without being highlighted (a click beside the rows): Rename and Delete
    // then act on nothing, so they are off.
    void currentButUnselectedRowActsOnNothing()
    {
        serve({}, {{"f-work", "Work"}, {"f-home", "Home"}});
        open();
        selectFolder("Work");
        QVERIFY(button("folderDelete")->isEnabled());
        // Clearing the selection leaves the current item set, and currentFolderId then reports
        // nullopt, which turns Rename and Delete off.
        list()->clearSelection();
        QVERIFY(list()->currentItem() != nullptr);
        QCOMPARE(dialog->currentFolderId(), std::nullopt);
        QVERIFY(!button("folderRename")->isEnabled());
        QVERIFY(!button("folderDelete")->isEnabled());
        QVERIFY(button("folderCreate")->isEnabled()); // "Work" is still typed, and taken: Create says so
        // Pressing Create with the taken name shows the duplicate error instead of sending
        // anything.
        press("folderCreate");
        QVERIFY(!textOf(*dialog, "foldersError").isEmpty());
    }

    void saveFailureIsShown_data()
    {
        QTest::addColumn<bool>("renaming");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // the transport's sentence when nothing answered
        QTest::addColumn<QString>("message");
        // Two operations times three answers make six rows: a server message, a 500 whose body has
        // no message, and no response at all.
        for (const bool renaming : {false, true}) {
            const char* op = renaming ? "rename: " : "create: ";
            QTest::addRow("%sserver message", op)
                << renaming << 400 << QByteArray("{\"error\":\"invalid\",\"message\":\"That name is too long.\"}")
                << QString() << "That name is too long.";
            QTest::addRow("%sbare error status", op)
                << renaming << 500 << QByteArray("{}") << QString() << "Couldn't save the folder.";
            // With status 0, the transport's failure sentence is shown word for word.
            QTest::addRow("%sno response", op) << renaming << 0 << QByteArray() << "The connection timed out."
                                               << "The connection timed out.";
        }
    }

    void saveFailureIsShown()
    {
        QFETCH(bool, renaming);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(QString, message);
        serve({}, {{"f-work", "Work"}});
        open();
        if (renaming) {
            selectFolder("Work");
        }
        typeName("Bills");
        press(renaming ? "folderRename" : "folderCreate");
        std::optional<Pending> write = renaming ? take("PUT", "/folders/f-work") : take("POST", "/folders");
        QVERIFY(write);
        complete(*write, status, body, failure);

        // After a failure, the error is shown, the typed name stays, the list is untouched and the
        // same button works again.
        QTRY_COMPARE(textOf(*dialog, "foldersError"), message);
        QVERIFY(isError(must<QLabel>(*dialog, "foldersError")));
        QCOMPARE(name()->text(), QStringLiteral("Bills"));
        QCOMPARE(rowTexts(list()), QStringList({"Work  (0 items)"}));
        QVERIFY(button(renaming ? "folderRename" : "folderCreate")->isEnabled());

        // The next attempt starts without the old error.
        press(renaming ? "folderRename" : "folderCreate");
        // The error clears as soon as the next attempt is pressed, before any answer arrives.
        QVERIFY(textOf(*dialog, "foldersError").isEmpty());
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("question");
        // The question depends on the count: an empty folder gets its own wording, one item is
        // singular and two items are plural.
        QTest::newRow("empty") << "Empty"
                               << "Delete “Empty”? The folder is empty.";
        QTest::newRow("one item") << "Home"
                                  << "Delete “Home”? Its 1 item will move to “No folder”. No items are deleted.";
        QTest::newRow("two items") << "Work"
                                   << "Delete “Work”? Its 2 items will move to “No folder”. No items are deleted.";
    }

    void deleteAsksFirst()
    {
        QFETCH(QString, folder);
        QFETCH(QString, question);
        serve({inFolder("a", "Mail", "f-work"), inFolder("b", "Bank", "f-work"), inFolder("c", "Gym", "f-home")},
              {{"f-work", "Work"}, {"f-home", "Home"}, {"f-empty", "Empty"}});
        open();
        QVERIFY(!confirmShown());
        selectFolder(folder);
        // The number of requests is recorded so the test can prove that asking for confirmation
        // sends nothing.
        const int requests = int(driver->transport.sent.size());
        press("folderDelete");
        QVERIFY(confirmShown());
        QCOMPARE(textOf(*dialog, "folderConfirmText"), question);
        QCOMPARE(int(driver->transport.sent.size()), requests);

        press("folderConfirmCancel");
        QVERIFY(!confirmShown());
        press("folderDelete");
        QVERIFY(confirmShown());
        // Another row is another question: the open one goes away.
        list()->setCurrentRow(folder == "Empty" ? 1 : 0);
        QVERIFY(!confirmShown());
        QCOMPARE(int(driver->transport.sent.size()), requests);
    }

    void deleteMovesItemsToNoFolder()
    {
        serve({inFolder("a", "Mail", "f-work"), inFolder("b", "Bank", "f-work"), inFolder("c", "Gym", "f-home")},
              {{"f-work", "Work"}, {"f-home", "Home"}});
        open();
        selectFolder("Work");
        press("folderDelete");
        press("folderConfirmDelete");
        // The confirm button stays off while the delete runs.
        QVERIFY(!button("folderConfirmDelete")->isEnabled());
        // Each item in the folder is first moved with a PUT whose folderId is null; Work holds two
        // items, and take() waits for each PUT in turn.
        for (int moved = 0; moved < 2; ++moved) {
            std::optional<Pending> put = take("PUT", "/items/");
            QVERIFY(put);
            QVERIFY(qh::vault::parseJson(put->request.body.toStdString()).at("folderId").is_null());
            complete(*put, 200, storedItem(*put));
        }
        // The folder DELETE is sent only after both moves have been answered.
        std::optional<Pending> removal = take("DELETE", "/folders/f-work");
        QVERIFY(removal);
        complete(*removal, 204, {});

        QTRY_COMPARE(rowTexts(list()), QStringList({"Home  (1 item)"}));
        QVERIFY(!confirmShown());
        QVERIFY(button("folderConfirmDelete")->isEnabled());
        QVERIFY(textOf(*dialog, "foldersError").isEmpty());
        // Only the items from Work lose their folder; Gym keeps f-home.
        QCOMPARE(driver->app().store().find("a")->folderId, std::nullopt);
        QCOMPARE(driver->app().store().find("b")->folderId, std::nullopt);
        QCOMPARE(driver->app().store().find("c")->folderId, std::optional<std::string>("f-home"));
        // The deleted folder's name goes with it: nothing applies until a new name is typed.
        QCOMPARE(dialog->currentFolderId(), std::nullopt);
        QCOMPARE(name()->text(), QString());
        QVERIFY(!button("folderCreate")->isEnabled());
        QVERIFY(!button("folderRename")->isEnabled());
        QVERIFY(!button("folderDelete")->isEnabled());
    }

    // The folder stays with the items not yet moved; the moved one is in "No folder"; nothing is lost.
    void failureMidDeleteKeepsEveryItem()
    {
        // Three items sit in Work and Loose is unfiled. The second of the three moves fails.
        serve({inFolder("a", "Mail", "f-work"), inFolder("b", "Bank", "f-work"), inFolder("c", "Gym", "f-work"),
               inFolder("d", "Loose", std::nullopt)},
              {{"f-work", "Work"}});
        open();
        selectFolder("Work");
        const int deletes = sent("DELETE", "/folders/");
        press("folderDelete");
        press("folderConfirmDelete");
        std::optional<Pending> first = take("PUT", "/items/");
        QVERIFY(first);
        complete(*first, 200, storedItem(*first));
        std::optional<Pending> second = take("PUT", "/items/");
        QVERIFY(second);
        // The message in the error body is what the dialog shows.
        complete(*second, 500, "{\"error\":\"internal\",\"message\":\"The server stumbled.\"}");

        QTRY_COMPARE(textOf(*dialog, "foldersError"), QStringLiteral("The server stumbled."));
        QVERIFY(isError(must<QLabel>(*dialog, "foldersError")));
        // After a failed move no DELETE is sent, so the folder stays with its remaining items.
        QCOMPARE(sent("DELETE", "/folders/"), deletes);
        QVERIFY(!confirmShown());
        QVERIFY(button("folderConfirmDelete")->isEnabled());
        // Two items are still in Work: the one whose move failed and the one never tried. The row
        // stays current.
        QCOMPARE(rowTexts(list()), QStringList({"Work  (2 items)"}));
        QCOMPARE(dialog->currentFolderId(), std::optional<std::string>("f-work"));

        const std::map<std::string, std::string> names{{"a", "Mail"}, {"b", "Bank"}, {"c", "Gym"}, {"d", "Loose"}};
        int unfiled = 0;
        // Every item keeps its name and password, whether or not it was moved.
        for (const auto& [id, itemName] : names) {
            const VaultItem* item = driver->app().store().find(id);
            QVERIFY2(item, id.c_str());
            QCOMPARE(item->payload.name(), itemName);
            QCOMPARE(item->payload.string("password").value_or(""), "pw-" + id);
            unfiled += item->folderId ? 0 : 1;
        }
        QCOMPARE(unfiled, 2); // "d" and the one moved before the failure

        // Trying again finishes the job.
        press("folderDelete");
        // The question counts again and now sees 2 items, not the original 3.
        QCOMPARE(textOf(*dialog, "folderConfirmText"),
                 QStringLiteral("Delete “Work”? Its 2 items will move to “No folder”. No items are deleted."));
        press("folderConfirmDelete");
        // The old error clears as soon as the retry starts.
        QVERIFY(textOf(*dialog, "foldersError").isEmpty());
        for (int moved = 0; moved < 2; ++moved) {
            std::optional<Pending> put = take("PUT", "/items/");
            QVERIFY(put);
            complete(*put, 200, storedItem(*put));
        }
        std::optional<Pending> removal = take("DELETE", "/folders/f-work");
        QVERIFY(removal);
        complete(*removal, 204, {});
        // The folder is gone and, in the check that follows, no item keeps any folder id.
        QTRY_COMPARE(list()->count(), 0);
        QVERIFY(std::none_of(driver->app().store().items().begin(), driver->app().store().items().end(),
                             [](const VaultItem& item) { return item.folderId.has_value(); }));
    }

    void deleteFailureWithoutResponse()
    {
        serve({}, {{"f-work", "Work"}});
        open();
        selectFolder("Work");
        press("folderDelete");
        press("folderConfirmDelete");
        // The folder is empty, so the DELETE goes out at once with no item moves. A status of 0
        // shows the transport's sentence, and the row stays.
        std::optional<Pending> removal = take("DELETE", "/folders/f-work");
        QVERIFY(removal);
        complete(*removal, 0, {}, QStringLiteral("The connection was reset."));
        QTRY_COMPARE(textOf(*dialog, "foldersError"), QStringLiteral("The connection was reset."));
        QCOMPARE(rowTexts(list()), QStringList({"Work  (0 items)"}));
    }

    void readOnlyWhenOpened()
    {
        serve({}, {{"f-work", "Work"}});
        driver->app().store().refresh([] {});
        // Answering the items refresh with status 0 puts the store offline, which gives the app a
        // read-only reason.
        QVERIFY(driver->answer("/items", 0, {}));
        QTRY_VERIFY(driver->app().store().offline());
        const QString reason = driver->app().readOnlyReason();
        QVERIFY(!reason.isEmpty());

        open();
        // When the dialog opens while read-only, the block notice shows the app's reason and every
        // action stays off, even with a row chosen and a name typed.
        QCOMPARE(textOf(*dialog, "foldersBlock"), reason);
        QVERIFY(must<QLabel>(*dialog, "foldersBlock")->isVisible());
        selectFolder("Work");
        typeName("Bills");
        QVERIFY(!button("folderCreate")->isEnabled());
        QVERIFY(!button("folderRename")->isEnabled());
        QVERIFY(!button("folderDelete")->isEnabled());

        // The dialog is deleted and the vault served again so that later tests start online; the
        // final check confirms the reason has cleared.
        delete dialog.data();
        serve({}, {{"f-work", "Work"}});
        QVERIFY(driver->app().readOnlyReason().isEmpty());
    }

    void readOnlyArisingWhileOpen()
    {
        serve({}, {{"f-work", "Work"}});
        open();
        selectFolder("Work");
        QVERIFY(button("folderDelete")->isEnabled());

        driver->app().store().refresh([] {});
        QVERIFY(driver->answer("/items", 0, {}));
        QTRY_VERIFY(driver->app().store().offline());
        // A keystroke makes the dialog recheck its buttons, and all of them turn off. The block
        // notice, however, stays empty when read-only begins after the dialog opened.
        QTest::keyClicks(name(), "s");
        QVERIFY(!button("folderCreate")->isEnabled());
        QVERIFY(!button("folderRename")->isEnabled());
        QVERIFY(!button("folderDelete")->isEnabled());
        QVERIFY(textOf(*dialog, "foldersBlock").isEmpty());

        delete dialog.data();
        serve({}, {{"f-work", "Work"}});
    }

    // A completion arriving after the dialog closed must not touch it.
    void closedBeforeTheAnswer()
    {
        serve({}, {{"f-work", "Work"}});
        open();
        typeName("Bills");
        press("folderCreate");
        must<QPushButton>(*dialog, "foldersClose")->click();
        // WA_DeleteOnClose deletes the dialog later, so the test waits until the QPointer becomes
        // null.
        QTRY_VERIFY(dialog.isNull());
        std::optional<Pending> post = take("POST", "/folders");
        QVERIFY(post);
        complete(*post, 201, storedFolder(*post, "f-bills"));
        // The answer still reaches the store, which then holds Work and Bills, 2 folders, with no
        // dialog left to update.
        QTRY_COMPARE(driver->app().store().folders().size(), std::size_t(2));
    }
};

// QTEST_MAIN creates the application and runs the private slots in order. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestFoldersDialog)
#include "tst_folders_dialog.moc"
