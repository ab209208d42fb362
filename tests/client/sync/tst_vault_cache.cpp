/*
 * Tests VaultCache by reading back the JSON file it writes, parsed directly through onDisk rather
 * than asked of the cache. The tests cover several behaviours: header and records merged into one
 * file, the newest handed-over state winning over a burst, and headers for another vault dropping
 * the records. They also check that remove discards queued writes, that records without the
 * account's header are not kept, and that destruction writes what is still pending. init gives
 * each test a fresh temporary directory, so no test sees another's file.
 */
#include "client/sync/vault_cache.h"
#include "vault/json_text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// The cache file is written on a background writer: these tests read the file itself, never
// through a VaultCache, whose answers may come from memory.

using namespace qh::client;
using qh::vault::OrderedJson;

namespace {

// Builds a header-only record; the vault id defaults to vault-1, so tests pass another id to stand
// for a different vault.
CacheRecord header(const QString& account, const QString& vaultId = QStringLiteral("vault-1"))
{
    CacheRecord record;
    record.accountId = account;
    record.vaultId = vaultId;
    // Fixed key-derivation parameters; no test reads them back, they only make the header
    // complete.
    record.kdf = qh::vault::KdfParams{"argon2id", 3, 65536, 4, "AAECAwQFBgcICQoLDA0ODw=="};
    // Five wrapped-key strings; the last is read back as blobs.publicKeyBase64, which is why the
    // tests expect "e" there.
    record.blobs = qh::vault::WrappedKeys{"a", "b", "c", "d", "e"};
    // This sync time must survive a saveRecords call that passes no time of its own, as the first
    // test checks.
    record.syncedAt = QStringLiteral("2024-01-02T00:00:00Z");
    return record;
}

// Records with a payload of realistic size, so that a write takes a while.
std::vector<ItemRecord> items(int count, int version = 1)
{
    std::vector<ItemRecord> records;
    records.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        ItemRecord record;
        record.id = "i" + std::to_string(i);
        record.type = 0;
        // Each record carries 632 bytes of payload and nonce, so 300 items come to about 190 KB,
        // enough to keep the background writer busy while the test goes on.
        record.encryptedPayloadBase64 = std::string(600, 'A');
        record.payloadNonceBase64 = std::string(32, 'B');
        // Every record gets the same version, so the first item stands for all of them in
        // versionOnDisk.
        record.version = version;
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<FolderRecord> folders(int count)
{
    std::vector<FolderRecord> records;
    for (int i = 0; i < count; ++i) {
        FolderRecord record;
        record.id = "f" + std::to_string(i);
        record.encryptedNameBase64 = "name";
        record.nameNonceBase64 = "nonce";
        record.sortOrder = i;
        records.push_back(std::move(record));
    }
    return records;
}

// Returns nullopt for a missing file or text that does not parse, so the polling helpers just
// report nothing yet and QTRY retries.
std::optional<OrderedJson> onDisk(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    try {
        return qh::vault::parseJson(std::string_view(text.constData(), std::size_t(text.size())));
    } catch (const std::exception&) {
        return std::nullopt; // a torn write
    }
}

std::size_t itemsOnDisk(const QString& path)
{
    const auto json = onDisk(path);
    // Size of the items array, or 0 when there is no parsable file.
    return json ? json->at("items").size() : 0;
}

int versionOnDisk(const QString& path)
{
    const auto json = onDisk(path);
    // Version of the first item; 0 stands for no file, a torn write or an empty items list.
    return json && !json->at("items").empty() ? json->at("items").front().at("version").get<int>() : 0;
}

} // namespace

class TestVaultCache : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString path;

private slots:
    void init()
    {
        // Replacing the old QTemporaryDir deletes it together with the previous test's file, so
        // each test starts with no cache file.
        dir = std::make_unique<QTemporaryDir>();
        path = dir->filePath(QStringLiteral("vault-cache.json"));
    }

    void recordsReachTheDiskCompleteAndPrivate()
    {
        const VaultCache cache(path);
        cache.save(header(QStringLiteral("acct")));
        cache.saveRecords(QStringLiteral("acct"), items(300), folders(2), std::nullopt);
        // Polls until all 300 items are on disk; the checks below read that same written file.
        QTRY_COMPARE(itemsOnDisk(path), 300u);
        const auto json = onDisk(path);
        QCOMPARE(json->at("folders").size(), 2u);
        QCOMPARE(json->at("vaultId").get<std::string>(), std::string("vault-1"));
        QCOMPARE(json->at("syncedAt").get<std::string>(), std::string("2024-01-02T00:00:00Z")); // kept
        QCOMPARE(json->at("blobs").at("publicKeyBase64").get<std::string>(), std::string("e"));
        // Masks out the owner's read and write bits; any bit left, such as group or other access,
        // makes the result non-empty and fails.
        QCOMPARE(QFile::permissions(path) &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
    }

    void loadSeesTheLastStateHandedOver()
    {
        const VaultCache cache(path);
        cache.save(header(QStringLiteral("acct")));
        cache.saveRecords(QStringLiteral("acct"), items(300, 1), {}, std::nullopt);
        cache.saveRecords(QStringLiteral("acct"), items(300, 2), folders(1), QStringLiteral("2024-02-02T00:00:00Z"));
        // Loaded with no flush: the answer must already reflect the second saveRecords, its sync
        // time and the vault id from the header.
        const auto loaded = cache.load(QStringLiteral("acct"));
        QVERIFY(loaded);
        QCOMPARE(loaded->items.size(), 300u);
        QCOMPARE(loaded->items.front().version, 2);
        QCOMPARE(loaded->folders.size(), 1u);
        QCOMPARE(loaded->syncedAt, std::optional<QString>("2024-02-02T00:00:00Z"));
        QCOMPARE(loaded->vaultId, std::optional<QString>("vault-1"));
        // Another VaultCache on the file shares the writer, and so the answer.
        QCOMPARE(VaultCache(path).load(QStringLiteral("acct"))->items.front().version, 2);
    }

    void burstEndsWithTheLastState()
    {
        const VaultCache cache(path);
        cache.save(header(QStringLiteral("acct")));
        // Thirty states queued back to back; however the writer groups them, the last one handed
        // over must be what ends up on disk.
        for (int version = 1; version <= 30; ++version) {
            cache.saveRecords(QStringLiteral("acct"), items(100, version), {}, std::nullopt);
        }
        QTRY_COMPARE(versionOnDisk(path), 30);
        // After flush nothing is queued, so reading version 30 again shows no older state was
        // written after it.
        cache.flush();
        QCOMPARE(versionOnDisk(path), 30);
        QCOMPARE(itemsOnDisk(path), 100u);
    }

    void headerAndRecordsShareOneOrder()
    {
        const VaultCache cache(path);
        cache.save(header(QStringLiteral("acct")));
        cache.saveRecords(QStringLiteral("acct"), items(300, 1), {}, std::nullopt);
        // As the controller writes a header after an unlock: read, change, write.
        CacheRecord record = *cache.load(QStringLiteral("acct"));
        record.vaultId = QStringLiteral("vault-2");
        cache.save(record);
        // Read straight after save with no flush or retry, so save is expected to have written the
        // file by the time it returns, with the 300 items kept.
        QCOMPARE(onDisk(path)->at("vaultId").get<std::string>(), std::string("vault-2"));
        QCOMPARE(itemsOnDisk(path), 300u);
        // Records saved after the header must keep vault-2, not bring back the vault id that came
        // with the earlier records.
        cache.saveRecords(QStringLiteral("acct"), items(10, 2), {}, std::nullopt);
        cache.flush();
        QCOMPARE(onDisk(path)->at("vaultId").get<std::string>(), std::string("vault-2"));
        QCOMPARE(versionOnDisk(path), 2);
    }

    // As after an unlock: the server's header goes over whatever records are newest, without the
    // caller reading or waiting for the file.
    void headerGoesOverTheNewestRecords_data()
    {
        // In the last row the header names another vault, so the 300 items and the folder are
        // dropped rather than carried over.
        QTest::addColumn<bool>("recordsOnDisk");
        QTest::addColumn<QString>("vaultId");
        QTest::addColumn<int>("itemsKept");
        QTest::newRow("same vault, records pending") << false << "vault-1" << 300;
        QTest::newRow("same vault, records on disk") << true << "vault-1" << 300;
        QTest::newRow("another vault") << true << "vault-2" << 0;
    }

    void headerGoesOverTheNewestRecords()
    {
        QFETCH(bool, recordsOnDisk);
        QFETCH(QString, vaultId);
        QFETCH(int, itemsKept);
        {
            // The writer lives in its own scope so that its destruction writes anything pending
            // before the file is read below.
            const VaultCache writer(path);
            writer.save(header(QStringLiteral("acct")));
            writer.saveRecords(QStringLiteral("acct"), items(300, 4), folders(1), std::nullopt);
            // Flushing puts the records on disk first; without it they are still queued when the
            // header arrives.
            if (recordsOnDisk) {
                writer.flush();
            }
            CacheRecord next = header(QStringLiteral("acct"), vaultId);
            next.blobs->publicKeyBase64 = "new";
            // The new header has no sync time: the final check shows the records' time is kept for
            // the same vault and dropped along with the records for another.
            next.syncedAt.reset();
            writer.saveHeader(next);
            const auto loaded = writer.load(QStringLiteral("acct"));
            QVERIFY(loaded);
            QCOMPARE(loaded->blobs->publicKeyBase64, std::string("new"));
            QCOMPARE(loaded->vaultId, std::optional<QString>(vaultId));
            QCOMPARE(loaded->items.size(), std::size_t(itemsKept));
        }
        const auto json = onDisk(path);
        QVERIFY(json);
        QCOMPARE(json->at("blobs").at("publicKeyBase64").get<std::string>(), std::string("new"));
        QCOMPARE(json->at("items").size(), std::size_t(itemsKept));
        QCOMPARE(json->at("folders").size(), std::size_t(itemsKept > 0 ? 1 : 0));
        QCOMPARE(json->contains("syncedAt"), itemsKept > 0); // the sync time belongs to the records
    }

    void recordsAfterAHeaderKeepIt()
    {
        const VaultCache cache(path);
        cache.save(header(QStringLiteral("acct")));
        CacheRecord next = header(QStringLiteral("acct"), QStringLiteral("vault-2"));
        // No flush follows, so the records saved next must be merged onto this header, not onto
        // the one from save.
        cache.saveHeader(next);
        cache.saveRecords(QStringLiteral("acct"), items(10, 3), {}, std::nullopt);
        cache.flush();
        QCOMPARE(onDisk(path)->at("vaultId").get<std::string>(), std::string("vault-2"));
        QCOMPARE(versionOnDisk(path), 3);
    }

    void unchangedHeaderIsNotWritten()
    {
        const VaultCache cache(path);
        cache.save(header(QStringLiteral("acct")));
        // With the file removed under the cache, any write at all would make it reappear.
        QVERIFY(QFile::remove(path)); // a write would bring it back
        // The same header as the one already saved, so saveHeader has nothing to change.
        cache.saveHeader(header(QStringLiteral("acct")));
        cache.flush();
        QVERIFY(!QFile::exists(path));
    }

    void removeWinsOverQueuedWrites_data()
    {
        QTest::addColumn<int>("queued");
        QTest::newRow("one write") << 1;
        QTest::newRow("a burst") << 10;
    }

    void removeWinsOverQueuedWrites()
    {
        QFETCH(int, queued);
        {
            const VaultCache cache(path);
            cache.save(header(QStringLiteral("acct")));
            for (int version = 1; version <= queued; ++version) {
                cache.saveRecords(QStringLiteral("acct"), items(300, version), {}, std::nullopt);
            }
            // remove must delete the file at once and discard every queued write, so none of them
            // recreates it later.
            cache.remove();
            QVERIFY(!QFile::exists(path));
            QVERIFY(!cache.load(QStringLiteral("acct")));
            // A late change of the signed-out session finds no cache to write to.
            cache.saveRecords(QStringLiteral("acct"), items(1), {}, std::nullopt);
            cache.flush();
            QVERIFY(!QFile::exists(path));
        }
        // Still absent once the cache is destroyed, so destruction does not write the discarded
        // state either.
        QVERIFY(!QFile::exists(path));
    }

    void recordsNeedTheAccountsCache_data()
    {
        QTest::addColumn<QString>("cachedAccount");
        QTest::newRow("no cache") << QString();
        QTest::newRow("another account's") << "other";
    }

    void recordsNeedTheAccountsCache()
    {
        QFETCH(QString, cachedAccount);
        if (!cachedAccount.isEmpty()) {
            // A temporary cache writes a header for the other account and is destroyed before the
            // cache under test opens the same path.
            VaultCache(path).save(header(cachedAccount));
        }
        const VaultCache cache(path);
        // No header for acct exists, so these records have no cache to go into.
        cache.saveRecords(QStringLiteral("acct"), items(1), {}, std::nullopt);
        cache.flush();
        QVERIFY(!QFile::exists(path)); // another account's cache is never kept either
    }

    void destructionWritesWhatIsPending()
    {
        {
            const VaultCache cache(path);
            cache.save(header(QStringLiteral("acct")));
            // No flush: only the destructor at the end of this scope can put version 7 on disk.
            cache.saveRecords(QStringLiteral("acct"), items(300, 7), {}, std::nullopt);
        }
        QCOMPARE(itemsOnDisk(path), 300u);
        QCOMPARE(versionOnDisk(path), 7);
    }
};

// Runs with a QCoreApplication, whose event loop the QTRY macros spin while they poll.
QTEST_GUILESS_MAIN(TestVaultCache)
#include "tst_vault_cache.moc"
