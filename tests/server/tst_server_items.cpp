// Items and folders: records kept exactly as sent, versions that grow with every change,
// refused stale changes, unknown ids, and a folder deletion that moves its items out.
#include "support/server_accounts.h"
#include "support/server_process.h"

#include <QTest>

using namespace qh::test;
namespace accounts = qh::test::server_accounts;
namespace vault = qh::vault;
using Json = vault::OrderedJson;

namespace {

// Builds a valid create body for POST /api/items. folderId defaults to JSON null, so the item sits
// outside any folder. Tests pass their own payload or folder, or replace one member, to probe what
// the server stores and what it refuses.
Json newItem(const std::string& payload = "cGF5bG9hZA==", const Json& folderId = nullptr)
{
    return {{"type", 0},
            {"encryptedPayloadBase64", payload},
            {"payloadNonceBase64", "bm9uY2Utbm9uY2Utbm9uY2Utbm9u"},
            {"folderId", folderId},
            {"isFavorite", false}};
}

// Builds a PUT body. expectedVersion must equal the item's current version, otherwise the server
// answers 409 version_mismatch. Payload, nonce and isFavorite all differ from newItem so the reply
// shows the update took effect. It sends no type, and itemLifecycle shows the stored type
// survives.
Json changedItem(int expectedVersion, const Json& folderId = nullptr)
{
    return {{"encryptedPayloadBase64", "Y2hhbmdlZA=="},
            {"payloadNonceBase64", "b3RoZXItbm9uY2U="},
            {"expectedVersion", expectedVersion},
            {"folderId", folderId},
            {"isFavorite", true}};
}

// Builds a folder body. A null parent makes a top-level folder and a folder id nests it. It
// carries no expectedVersion, and foldersKeepTheStorageRules shows a PUT without one is still
// accepted.
Json folderRecord(const std::string& name, int sortOrder, const Json& parent = nullptr)
{
    return {{"encryptedNameBase64", name},
            {"nameNonceBase64", "bmFtZS1ub25jZQ=="},
            {"parentFolderId", parent},
            {"sortOrder", sortOrder}};
}

// Returns the "id" member of the reply's JSON as text. Tests apply it directly to create replies
// and use the result in later paths.
QString idOf(const HttpReply& reply)
{
    return textOf(reply.json()["id"]);
}

} // namespace

// All test functions share one server process. init() gives each function a fresh account and
// vault, so item and folder lists start empty every time, and counts like size() == 1u depend on
// that.
class TestServerItems : public QObject
{
    Q_OBJECT

private slots:
    // The server starts once for the class. On failure, its own error text becomes the failure
    // message.
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }

    void init()
    {
        // A new client each time, so no bearer or vault session carries over from the previous
        // test function.
        http = std::make_unique<BlockingHttp>(server.baseUrl());
        // The counter is incremented before use, so every test function signs up under a different
        // address and never meets an already registered account.
        email = QStringLiteral("items%1@example.com").arg(++accountNumber);
        const accounts::Tokens tokens = accounts::signUp(*http, email);
        QVERIFY(tokens.isValid());
        // The bearer is set before createVault runs. The vault session it returns is attached
        // afterwards, so every later request in the test carries both.
        http->setBearer(tokens.access);
        const QByteArray session = accounts::createVault(*http);
        QVERIFY(!session.isEmpty());
        http->setVaultSession(session);
    }

    // Walks one item through create, list, read, update, touch and delete. The version goes 1, 2,
    // 3, and each step must send the version the previous step produced.
    void itemLifecycle()
    {
        // Standard Base64 with "+" and "/" comes back byte for byte.
        const HttpReply created = http->post("/api/items", newItem("+/+/AAEC/w=="));
        // Creation answers 201 with the full stored record, not just an id.
        QCOMPARE(created.status, 201);
        const Json item = created.json();
        QCOMPARE(textOf(item["encryptedPayloadBase64"]), QStringLiteral("+/+/AAEC/w=="));
        QCOMPARE(textOf(item["payloadNonceBase64"]), QStringLiteral("bm9uY2Utbm9uY2Utbm9uY2Utbm9u"));
        QCOMPARE(item["type"].get<int>(), 0);
        // A new item starts at version 1, which is why the update below sends expectedVersion 1.
        QCOMPARE(item["version"].get<int>(), 1);
        QVERIFY(item["folderId"].is_null());
        QVERIFY(item["isFavorite"] == false);
        // lastUsedAt stays null until a touch sets it.
        QVERIFY(item["lastUsedAt"].is_null());
        QVERIFY(item["createdAt"].is_string());
        QVERIFY(item["updatedAt"].is_string());
        const QString id = idOf(created);

        const HttpReply second = http->post("/api/items", newItem());
        const HttpReply list = http->get("/api/items");
        QCOMPARE(list.status, 200);
        // The list keeps creation order: the first item created is at index 0 and the second at
        // index 1.
        QCOMPARE(list.json().size(), 2u);
        QCOMPARE(textOf(list.json()[0]["id"]), id);
        QCOMPARE(textOf(list.json()[1]["id"]), idOf(second));
        // Reading by id returns exactly the JSON the create returned, timestamps included.
        QVERIFY(http->get("/api/items/" + id).json() == item);

        // expectedVersion 1 matches the stored version, so the update goes through and the version
        // becomes 2.
        const HttpReply updated = http->put("/api/items/" + id, changedItem(1));
        QCOMPARE(updated.status, 200);
        QCOMPARE(updated.json()["version"].get<int>(), 2);
        QCOMPARE(textOf(updated.json()["encryptedPayloadBase64"]), QStringLiteral("Y2hhbmdlZA=="));
        QVERIFY(updated.json()["isFavorite"] == true);
        // The update body carried no type, yet the stored type is still 0.
        QCOMPARE(updated.json()["type"].get<int>(), 0);

        // Touch is versioned too. It moves version 2 to 3 and sets lastUsedAt, while the payload
        // from the update stays unchanged.
        const HttpReply touched = http->post("/api/items/" + id + "/touch", {{"expectedVersion", 2}});
        QCOMPARE(touched.status, 200);
        QCOMPARE(touched.json()["version"].get<int>(), 3);
        QVERIFY(touched.json()["lastUsedAt"].is_string());
        QCOMPARE(textOf(touched.json()["encryptedPayloadBase64"]), QStringLiteral("Y2hhbmdlZA=="));

        // 204 means deleted with no body. Afterwards only the second item remains, so the list has
        // 1 entry.
        QCOMPARE(http->remove("/api/items/" + id).status, 204);
        QCOMPARE(http->get("/api/items/" + id).status, 404);
        QCOMPARE(http->get("/api/items").json().size(), 1u);
    }

    // After one update the item is at version 2. expectedVersion 1 is behind and 3 is ahead, and
    // both must be refused: only an exact match counts. Touch is checked with a version that is
    // behind.
    void staleChangesAreRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("expectedVersion");
        QTest::newRow("update behind") << QStringLiteral("update") << 1;
        QTest::newRow("update ahead") << QStringLiteral("update") << 3;
        QTest::newRow("touch behind") << QStringLiteral("touch") << 1;
    }

    void staleChangesAreRefused()
    {
        QFETCH(QString, operation);
        QFETCH(int, expectedVersion);
        // Setup: create an item and update it once, so its version is 2 before the refused change.
        const QString id = idOf(http->post("/api/items", newItem()));
        const HttpReply current = http->put("/api/items/" + id, changedItem(1));
        QCOMPARE(current.json()["version"].get<int>(), 2);

        // The row picks either a full PUT or a touch with the same stale expectedVersion.
        const HttpReply refused =
            operation == "update" ? http->put("/api/items/" + id, changedItem(expectedVersion))
                                  : http->post("/api/items/" + id + "/touch", {{"expectedVersion", expectedVersion}});
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.error(), QByteArray("version_mismatch"));
        // A refused change leaves the stored item exactly as the last successful update returned
        // it.
        QVERIFY(http->get("/api/items/" + id).json() == current.json());
    }

    // Eight rows: GET, PUT, DELETE and touch, each once for an id not created in the test and once
    // for a real item owned by another account.
    void unknownItemsAreNotFound_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("othersItem");
        for (const bool others : {false, true}) {
            const char* whose = others ? "another account's" : "unknown";
            // An empty suffix means the plain item path; only touch appends "/touch".
            QTest::addRow("GET %s", whose) << QByteArray("GET") << QString() << others;
            QTest::addRow("PUT %s", whose) << QByteArray("PUT") << QString() << others;
            QTest::addRow("DELETE %s", whose) << QByteArray("DELETE") << QString() << others;
            QTest::addRow("touch %s", whose) << QByteArray("POST") << QStringLiteral("/touch") << others;
        }
    }

    void unknownItemsAreNotFound()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, suffix);
        QFETCH(bool, othersItem);
        // A fixed id, used when the row is not about another account's item.
        QString id = QStringLiteral("00000000-0000-4000-8000-000000000000");
        // A second account with its own vault creates a real item. This test's client then asks
        // for it with its own credentials and must get the same 404 item_not_found as for an id
        // that does not exist.
        if (othersItem) {
            BlockingHttp other(server.baseUrl());
            other.setBearer(accounts::signUp(other, "other-" + email).access);
            other.setVaultSession(accounts::createVault(other));
            id = idOf(other.post("/api/items", newItem()));
            QVERIFY(!id.isEmpty());
        }
        // GET and DELETE go without a body. PUT and touch get a valid update body, so only the id
        // can make the request fail.
        const QByteArray body = method == "GET" || method == "DELETE"
                                    ? QByteArray()
                                    : QByteArray::fromStdString(vault::dumpJson(changedItem(1)));
        const HttpReply reply =
            http->send(method, "/api/items/" + id + suffix, body, {{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, 404);
        QCOMPARE(reply.error(), QByteArray("item_not_found"));
    }

    // Each row replaces one member of a valid create body with raw JSON. "type missing" sets null
    // rather than erasing the member. 4294967296 is 2^32, one past the largest unsigned 32-bit
    // value. Only an unknown folder gets its own code, unknown_folder; the rest are
    // invalid_request.
    void itemBodiesAreChecked_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<QByteArray>("valueJson");
        QTest::addColumn<QByteArray>("expectedError");
        QTest::newRow("type missing") << QByteArray("type") << QByteArray("null") << QByteArray("invalid_request");
        QTest::newRow("type a string") << QByteArray("type") << QByteArray("\"0\"") << QByteArray("invalid_request");
        QTest::newRow("type beyond 32 bits")
            << QByteArray("type") << QByteArray("4294967296") << QByteArray("invalid_request");
        QTest::newRow("payload not base64")
            << QByteArray("encryptedPayloadBase64") << QByteArray("\"%%%\"") << QByteArray("invalid_request");
        QTest::newRow("favourite as text")
            << QByteArray("isFavorite") << QByteArray("\"true\"") << QByteArray("invalid_request");
        QTest::newRow("unknown folder") << QByteArray("folderId") << QByteArray("\"no-such-folder\"")
                                        << QByteArray("unknown_folder");
    }

    void itemBodiesAreChecked()
    {
        QFETCH(QByteArray, member);
        QFETCH(QByteArray, valueJson);
        QFETCH(QByteArray, expectedError);
        Json body = newItem();
        // operator[] overwrites the member in place. parseJson turns text such as "\"0\"" into the
        // JSON string "0" rather than the number.
        body[member.toStdString()] = vault::parseJson(valueJson.toStdString());
        const HttpReply reply = http->post("/api/items", body);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.error(), expectedError);
        // A refused create stores nothing: the new vault still lists zero items.
        QCOMPARE(http->get("/api/items").json().size(), 0u);
    }

    // Dropping expectedVersion from an otherwise valid update gives 400, and the "errors" object
    // names the missing member.
    void anUpdateNeedsTheVersionItIsBasedOn()
    {
        const QString id = idOf(http->post("/api/items", newItem()));
        Json body = changedItem(1);
        body.erase("expectedVersion");
        const HttpReply reply = http->put("/api/items/" + id, body);
        QCOMPARE(reply.status, 400);
        QVERIFY(reply.json()["errors"].contains("expectedVersion"));
    }

    // Folders follow the item rules: version 1 on create, plus one per change, a stale
    // expectedVersion refused, and 404 for unknown ids. It also checks that a folder cannot become
    // its own ancestor.
    void foldersKeepTheStorageRules()
    {
        const HttpReply created = http->post("/api/folders", folderRecord("V29yaw==", 4));
        QCOMPARE(created.status, 201);
        const Json folder = created.json();
        QCOMPARE(textOf(folder["encryptedNameBase64"]), QStringLiteral("V29yaw=="));
        QCOMPARE(folder["sortOrder"].get<int>(), 4);
        QVERIFY(folder["parentFolderId"].is_null());
        QCOMPARE(folder["version"].get<int>(), 1);
        const QString id = idOf(created);

        // This rename sends no expectedVersion, is accepted, and moves the version from 1 to 2.
        const HttpReply renamed = http->put("/api/folders/" + id, folderRecord("SG9tZQ==", 4));
        QCOMPARE(renamed.status, 200);
        QCOMPARE(textOf(renamed.json()["encryptedNameBase64"]), QStringLiteral("SG9tZQ=="));
        QCOMPARE(renamed.json()["version"].get<int>(), 2);

        Json stale = folderRecord("T2xk", 4);
        // The folder is at version 2 now, so expectedVersion 1 is stale.
        stale["expectedVersion"] = 1;
        QCOMPARE(http->put("/api/folders/" + id, stale).error(), QByteArray("version_mismatch"));
        QCOMPARE(http->put("/api/folders/unknown", folderRecord("SG9tZQ==", 4)).status, 404);
        QCOMPARE(http->remove("/api/folders/unknown").status, 404);

        // The child is nested under id. Making id's parent that child would form the loop id,
        // child, id.
        const QString child = idOf(http->post("/api/folders", folderRecord("Q2hpbGQ=", 0, id.toStdString())));
        const HttpReply cycle = http->put("/api/folders/" + id, folderRecord("SG9tZQ==", 4, child.toStdString()));
        QCOMPARE(cycle.status, 400);
        QCOMPARE(cycle.error(), QByteArray("folder_cycle"));
        // The cycle was refused without side effects: still exactly the two folders.
        QCOMPARE(http->get("/api/folders").json().size(), 2u);
    }

    // Deleting a folder does not delete its items. They are moved to no folder, and that move
    // counts as a change to each moved item.
    void deletingAFolderMovesItsItemsOut()
    {
        const QString folder = idOf(http->post("/api/folders", folderRecord("V29yaw==", 0)));
        const QString inside = idOf(http->post("/api/items", newItem("aW5zaWRl", folder.toStdString())));
        const QString outside = idOf(http->post("/api/items", newItem("b3V0c2lkZQ==")));
        // Confirms the item really sits in the folder before the deletion.
        QCOMPARE(textOf(http->get("/api/items/" + inside).json()["folderId"]), folder);

        QCOMPARE(http->remove("/api/folders/" + folder).status, 204);
        QCOMPARE(http->get("/api/folders").json().size(), 0u);
        const Json moved = http->get("/api/items/" + inside).json();
        QVERIFY(moved["folderId"].is_null());
        // The move raised the moved item's version from 1 to 2. The item that was never in the
        // folder stays at 1.
        QCOMPARE(moved["version"].get<int>(), 2);
        QCOMPARE(http->get("/api/items/" + outside).json()["version"].get<int>(), 1);
    }

private:
    // Lives for the whole class; initTestCase starts it.
    ServerProcess server;
    // Replaced in every init(), with that test's bearer and vault session.
    std::unique_ptr<BlockingHttp> http;
    QString email;
    // Starts at 0 and only grows, giving each test function its own address.
    int accountNumber = 0;
};

// Runs the tests without a GUI application object, since only networking is used.
QTEST_GUILESS_MAIN(TestServerItems)
#include "tst_server_items.moc"
