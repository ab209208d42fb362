// The import run of the vault store on a scripted server: folders first, one item at a time,
// retries on rate limiting, and the ways a run ends.
#include "client/access/error_messages.h"
#include "client/sync/vault_store.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "support/scripted_transport.h"
#include "support/store_fixture.h"
#include "vault/json_text.h"

#include <QFile>
#include <QTest>

using namespace qh::client;
using qh::test::ScriptedTransport;
using qh::vault::OrderedJson;
using Outcome = VaultStore::ImportOutcome;

namespace {

// Builds one blank login per entry, named "Item 1", "Item 2" and so on in order, each with its
// entry as the folder. Folder names are listed once each, in first-seen order, so {"Home",
// std::nullopt, "Home"} gives folderNames ["Home"] and logins 3.
ImportData importOf(const QList<std::optional<QString>>& folders)
{
    ImportData data;
    int number = 0;
    for (const auto& folder : folders) {
        ImportItem item;
        item.payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        item.payload.setString("name", "Item " + std::to_string(++number));
        item.folder = folder;
        if (folder && !data.folderNames.contains(*folder)) {
            data.folderNames << *folder;
        }
        data.items.push_back(std::move(item));
    }
    data.logins = number;
    return data;
}

// Items with no folder at all, so the run never has a folder to create before uploading.
ImportData importOf(int count)
{
    return importOf(QList<std::optional<QString>>(count, std::nullopt));
}

// Serializes an OrderedJson the way the scripted server's response bodies are expected.
QByteArray text(const OrderedJson& json)
{
    return QByteArray::fromStdString(qh::vault::dumpJson(json));
}

} // namespace

// Drives VaultStore's import through the fixture's scripted transport, answering each request by
// hand so the order of uploads, retries and the way the run ends can be checked step by step.
class TestVaultStoreImport : public QObject, private qh::test::StoreFixture
{
    Q_OBJECT

    std::optional<Outcome> outcome;
    // Flattened (done, total) pairs in the order the progress callback fired.
    QList<int> progress;
    // Shared by folder and item answers so every id handed out is unique within a test.
    int created = 0;

    // Clears the previous result first, because the checks wait on outcome becoming set and read
    // progress from empty.
    void start(ImportData data)
    {
        outcome.reset();
        progress.clear();
        store->startImport(
            std::move(data), [this](int done, int total) { progress << done << total; },
            [this](Outcome finished) { outcome = std::move(finished); });
    }

    // Answers the next request to the path: an item or folder POST succeeds with the record it
    // sent, given an id; any other status fails with an error body.
    QByteArray answerNext(const QString& path, int status)
    {
        // Waits up to five seconds for the store to send; the returned text is only a marker that
        // nothing came.
        if (!QTest::qWaitFor([&] { return transport->isPending(path); }, 5000)) {
            return "no request";
        }
        QByteArray body;
        // The first pending request whose URL ends in the path is the one answered, and its body
        // is kept for the test to inspect.
        for (const auto& pending : transport->pending) {
            if (pending.request.url.endsWith(path)) {
                body = pending.request.body;
                break;
            }
        }
        if (status >= 200 && status < 300) {
            OrderedJson record = qh::vault::parseJson(body.toStdString());
            // The counter runs before the prefix is applied, so a first folder answered with 201
            // becomes "folder-1" and a following item "item-2"; failed answers don't advance it.
            record["id"] = (path.endsWith("/folders") ? "folder-" : "item-") + std::to_string(++created);
            record["version"] = 1;
            if (path.endsWith("/folders")) {
                record["parentFolderId"] = nullptr;
            }
            transport->answerUrl(path, status, text(record));
        } else {
            transport->answerUrl(path, status, R"({"error":"nope","message":"The server said no."})");
        }
        return body;
    }

    OrderedJson folderRecord(const std::string& id, const std::string& name)
    {
        // Encrypts the name under the fixture's vault key so the store can read it back as an
        // existing folder after a refresh.
        const auto envelope = qh::crypto::encryptToBase64(
            qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(name.data()), name.size()),
            qh::crypto::ByteSpan(keys->vaultKey.data, keys->vaultKey.bytes));
        return OrderedJson{{"id", id},
                           {"encryptedNameBase64", envelope.ciphertext},
                           {"nameNonceBase64", envelope.nonce},
                           {"parentFolderId", nullptr},
                           {"sortOrder", 0}};
    }

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init()
    {
        setUpStore();
        // A one-unit retry delay keeps the rate-limited rows from slowing the run.
        store->setImportRetryDelay(1);
        created = 0;
    }

    // Answers per upload, in order; how the run ends.
    void runsToItsEnd_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("imported");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("notImported");
        // When true, the outcome carries the server's error text and the remaining items are
        // counted as not imported.
        QTest::addColumn<bool>("ended"); // by the server, with its message
        QTest::newRow("all saved") << QList<int>{201, 201, 201} << 3 << 0 << 0 << false;
        QTest::newRow("one refused, the run goes on") << QList<int>{201, 500, 201} << 2 << 1 << 0 << false;
        QTest::newRow("conflict counts as failed") << QList<int>{409, 201, 201} << 2 << 1 << 0 << false;
        QTest::newRow("rate limited, then saved") << QList<int>{201, 429, 429, 201, 201} << 3 << 0 << 0 << false;
        QTest::newRow("forbidden ends it") << QList<int>{201, 403} << 1 << 0 << 2 << true;
        QTest::newRow("locked vault ends it") << QList<int>{423} << 0 << 0 << 3 << true;
        QTest::newRow("unavailable ends it") << QList<int>{201, 201, 503} << 2 << 0 << 1 << true;
        // After the one success, six 429s are retried and the seventh ends the run, leaving items
        // 2 and 3 not imported.
        QTest::newRow("seventh 429 in a row ends it")
            << QList<int>{201, 429, 429, 429, 429, 429, 429, 429} << 1 << 0 << 2 << true;
        // Six 429s before each success are tolerated because the count restarts at every 201.
        QTest::newRow("retries count from the last success")
            << QList<int>{429, 429, 429, 429, 429, 429, 201, 429, 429, 429, 429, 429, 429, 201, 201} << 3 << 0 << 0
            << false;
    }

    void runsToItsEnd()
    {
        QFETCH(QList<int>, answers);
        QFETCH(int, imported);
        QFETCH(int, failed);
        QFETCH(int, notImported);
        QFETCH(bool, ended);
        start(importOf(3));
        QVERIFY(store->importing());
        for (const int status : answers) {
            // Each scripted status must meet a real request, so a run that ends early or sends too
            // much fails here.
            QCOMPARE(answerNext("/items", status).isEmpty(), false);
        }
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(transport->pending.size(), std::size_t(0)); // nothing more was sent
        QCOMPARE(outcome->imported, imported);
        QCOMPARE(outcome->failed, failed);
        QCOMPARE(outcome->notImported, notImported);
        QVERIFY(!outcome->stopped);
        // An error message is present exactly when the row says the server ended the run.
        QCOMPARE(outcome->error.isEmpty(), !ended);
        if (ended) {
            // The expected text comes from the same helper the store uses, fed the last status,
            // the error body every refused answer carries, and the fallback message.
            QCOMPARE(outcome->error, errorMessageFor(answers.back(), qh::vault::parseJson(R"({"error":"nope","message":"The server said no."})"),
                                                     QStringLiteral("The server stopped accepting items.")));
        }
        // Only saved items reach the store's list; refused or unsent ones don't.
        QCOMPARE(int(store->items().size()), imported);
        QVERIFY(!store->importing());
        // Progress after every item that was done with, never for a retry.
        const int done = 3 - notImported;
        // Failed items count as done here, so in the "one refused" row done is 3 even though only
        // 2 were imported.
        QCOMPARE(progress.size(), done * 2);
        for (int i = 0; i < done; ++i) {
            QCOMPARE(progress[i * 2], i + 1);
            QCOMPARE(progress[i * 2 + 1], 3);
        }
    }

    void aLostConnectionEndsTheRun()
    {
        start(importOf(2));
        answerNext("/items", 201);
        QTRY_VERIFY(transport->isPending("/items"));
        // Status 0 stands for no response; the second item is then left not imported and an error
        // is reported.
        transport->answerUrl("/items", 0);
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(outcome->imported, 1);
        QCOMPARE(outcome->notImported, 1);
        QVERIFY(!outcome->error.isEmpty());
    }

    // An existing folder of exactly the name takes the items; the others are made first, one
    // at a time, and one that can't be made leaves its items without a folder.
    void foldersComeFirst()
    {
        bool refreshed = false;
        store->refresh([&refreshed] { refreshed = true; });
        // The refresh is answered with no items and two folders, "Work" and a lowercase "home".
        transport->answerUrl("/items", 200, "[]");
        transport->answerUrl("/folders", 200,
                             text(OrderedJson::array({folderRecord("f-work", "Work"), folderRecord("f-home", "home")})));
        QTRY_VERIFY(refreshed);

        // Folder names here are Work, Home and Broken; "Work" matches an existing folder exactly,
        // "Home" does not match "home", so only Home and Broken are created, in that order.
        start(importOf({QStringLiteral("Work"), QStringLiteral("Home"), std::nullopt, QStringLiteral("Broken"),
                        QStringLiteral("Home")}));
        // Home (not the existing "home"), then Broken; no item before them.
        QCOMPARE(transport->isPending("/items"), false);
        answerNext("/folders", 201);
        QCOMPARE(transport->isPending("/items"), false);
        // The second folder, Broken, fails, so its item goes up with a null folderId instead of
        // stopping the run.
        answerNext("/folders", 500);
        QStringList folderIds;
        for (int i = 0; i < 5; ++i) {
            const OrderedJson sent = qh::vault::parseJson(answerNext("/items", 201).toStdString());
            folderIds << (sent["folderId"].is_null() ? QStringLiteral("none")
                                                      : QString::fromStdString(sent["folderId"].get<std::string>()));
        }
        QTRY_VERIFY(outcome.has_value());
        // Both Home items share the folder created once for them, "folder-1".
        QCOMPARE(folderIds, QStringList({"f-work", "folder-1", "none", "none", "folder-1"}));
        QCOMPARE(transport->countSent("/folders"), 1 + 2); // the refresh, then two new folders
        QCOMPARE(outcome->imported, 5);
    }

    // The offline cache is written once, when the run ends, not after every item.
    void theCacheIsWrittenAtTheEnd()
    {
        CacheRecord header;
        header.accountId = QStringLiteral("acct");
        // A header is saved first so the cache file exists and any item write would show up in it.
        header.kdf = qh::vault::KdfParams{"argon2id", 3, 65536, 4, "AAECAwQFBgcICQoLDA0ODw=="};
        cache->save(header);
        // Reads the item count from the cache file, treating a file that can't be opened as
        // holding none.
        const auto itemsInCache = [this] {
            QFile file(dir.filePath(QStringLiteral("vault-cache.json")));
            return file.open(QIODevice::ReadOnly)
                       ? qh::vault::parseJson(file.readAll().toStdString()).value("items", OrderedJson::array()).size()
                       : std::size_t(0);
        };
        start(importOf(2));
        answerNext("/items", 201);
        // Gives the store time to write after the first item, if it were going to, before checking
        // that it didn't.
        QTest::qWait(100);
        QCOMPARE(itemsInCache(), std::size_t(0));
        answerNext("/items", 201);
        QTRY_VERIFY(outcome.has_value());
        QTRY_COMPARE(itemsInCache(), std::size_t(2));
    }

    // A stop waits for the upload under way; during a 429's wait it applies when the wait ends.
    void stopping_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("stopDuring"); // the status of the answer the stop comes before
        QTest::addColumn<int>("imported");
        QTest::addColumn<int>("notImported");
        QTest::newRow("mid-run") << QList<int>{201} << 201 << 2 << 1;
        // The stop comes while the third upload is already in flight, so it still completes and
        // nothing remains.
        QTest::newRow("during the last upload") << QList<int>{201, 201} << 201 << 3 << 0;
        QTest::newRow("waiting out a 429") << QList<int>{201} << 429 << 1 << 2;
    }

    void stopping()
    {
        QFETCH(QList<int>, before);
        QFETCH(int, stopDuring);
        QFETCH(int, imported);
        QFETCH(int, notImported);
        // A longer retry delay makes sure the stop arrives while a 429 wait is still running.
        store->setImportRetryDelay(100);
        start(importOf(3));
        for (const int status : before) {
            answerNext("/items", status);
        }
        QTRY_VERIFY(transport->isPending("/items"));
        // Issued while an upload is pending; the answer that follows still counts, and no new
        // upload should start after it.
        store->stopImportRun();
        answerNext("/items", stopDuring);
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(outcome->stopped);
        QCOMPARE(outcome->imported, imported);
        QCOMPARE(outcome->notImported, notImported);
        QVERIFY(outcome->error.isEmpty());
        QVERIFY(!transport->isPending("/items"));
    }

    // Locking abandons the run: no further request, and no completion.
    void lockingAbandonsTheRun()
    {
        start(importOf(3));
        answerNext("/items", 201);
        QTRY_VERIFY(transport->isPending("/items"));
        // The fixture's locked flag is set before the reset so the store sees a locked vault when
        // it is cleared.
        locked = true;
        store->reset();
        QVERIFY(!store->importing());
        // The upload that was in flight is answered after the reset; its result must not revive
        // the run.
        answerNext("/items", 201);
        QTest::qWait(50);
        QVERIFY(!outcome.has_value());
        QVERIFY(!transport->isPending("/items"));
        // Only the two uploads sent before locking ever went out; the third item was never sent.
        QCOMPARE(transport->countSent("/items"), 2);
    }
};

QTEST_MAIN(TestVaultStoreImport)
#include "tst_vault_store_import.moc"
