/*
 * Tests VaultSession's token renewal and VaultCache's save and load. A session is built around a
 * renewer callback. After set it holds keys, an auth hash and a token, and renew asks the renewer
 * for a new token using that hash. Every waiter is answered when the renewer replies, while clear
 * fails the waiters and ignores a late reply. The cache tests save a record and load it back by
 * account. Any file that can't be used for the requested account is deleted by load instead of
 * being returned.
 */
#include "client/sync/vault_cache.h"
#include "client/sync/vault_session.h"
#include "crypto/initialize.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace qh::client;

namespace {

// Only the presence of keys matters to the session in these tests; their bytes are never used to
// encrypt anything.
qh::vault::UnlockedKeys someKeys()
{
    qh::vault::UnlockedKeys keys;
    keys.vaultKey = qh::crypto::SecureMemory<unsigned char>(32);
    keys.privateKey = qh::crypto::SecureMemory<unsigned char>(32);
    keys.publicKey.assign(32, 1);
    return keys;
}

// Fills every field the cache writes, optional ones included, so the round trip shows each of them
// survives.
CacheRecord sampleRecord(const QString& account)
{
    CacheRecord record;
    record.accountId = account;
    record.vaultId = QStringLiteral("vault-1");
    // The parallelism of 4 is the value both the round trip and the "parallelism" fault look for.
    record.kdf = qh::vault::KdfParams{"argon2id", 3, 65536, 4, "AAECAwQFBgcICQoLDA0ODw=="};
    // The fifth blob is the public key. The round trip reads it back as "e", and the "blobs" fault
    // renames its key.
    record.blobs = qh::vault::WrappedKeys{"a", "b", "c", "d", "e"};
    ItemRecord item;
    item.id = "i1";
    item.type = 0;
    item.encryptedPayloadBase64 = "cipher";
    item.payloadNonceBase64 = "nonce";
    // The "item" fault deletes the text this version produces.
    item.version = 4;
    item.folderId = "f1";
    item.isFavorite = true;
    item.updatedAt = "2024-01-01T00:00:00Z";
    record.items.push_back(item);
    record.folders.push_back(FolderRecord{"f1", "name", "nonce", std::nullopt, 2});
    record.syncedAt = QStringLiteral("2024-01-02T00:00:00Z");
    return record;
}

} // namespace

class TestVaultSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    // answer holds the renewer's reply callback, so the test decides when renewal ends. A second
    // renew made while the first is still outstanding must not call the renewer again. When the
    // single reply arrives, both waiters get true.
    void concurrentRenewalsShareOne()
    {
        int renewerCalls = 0;
        std::function<void(std::optional<QString>)> answer;
        VaultSession session([&](const QString& hash, std::function<void(std::optional<QString>)> reply) {
            ++renewerCalls;
            QCOMPARE(hash, QStringLiteral("hash"));
            answer = std::move(reply);
        });
        // The second argument is the hash the renewer is given, which the lambda compares.
        session.set(someKeys(), QStringLiteral("hash"), QStringLiteral("old"), QStringLiteral("v1"));
        std::vector<bool> results;
        session.renew([&](bool ok) { results.push_back(ok); });
        session.renew([&](bool ok) { results.push_back(ok); });
        QCOMPARE(renewerCalls, 1);
        answer(QStringLiteral("new"));
        QCOMPARE(results, std::vector<bool>({true, true}));
        QCOMPARE(session.token(), std::optional<QString>("new"));
    }

    void clearDuringRenewalFailsWaitersAndIgnoresTheLateToken()
    {
        std::function<void(std::optional<QString>)> answer;
        VaultSession session(
            [&](const QString&, std::function<void(std::optional<QString>)> reply) { answer = std::move(reply); });
        session.set(someKeys(), QStringLiteral("hash"), QStringLiteral("old"), std::nullopt);
        std::vector<bool> results;
        session.renew([&](bool ok) { results.push_back(ok); });
        // clear answers the outstanding waiter with false at once.
        session.clear();
        QCOMPARE(results, std::vector<bool>({false}));
        // The reply arriving after clear must not restore a token or call the waiter a second
        // time.
        answer(QStringLiteral("late"));
        QCOMPARE(results.size(), 1u);
        QCOMPARE(session.token(), std::nullopt);
        QVERIFY(!session.hasKeys());
        QVERIFY(session.authHash().isEmpty());
    }

    // Both failures are reported before renew returns. result starts as true, so a check passes
    // only if the callback has already run with false.
    void renewalWithoutKeysOrToken()
    {
        VaultSession session(
            [](const QString&, std::function<void(std::optional<QString>)> reply) { reply(std::nullopt); });
        bool result = true;
        session.renew([&](bool ok) { result = ok; });
        QVERIFY(!result); // no keys: nothing to renew with
        session.set(someKeys(), QStringLiteral("h"), std::nullopt, std::nullopt);
        result = true;
        session.renew([&](bool ok) { result = ok; });
        QVERIFY(!result); // the server gave no token
    }

    void cacheRoundTrip()
    {
        QTemporaryDir dir;
        // The path is inside a data directory that doesn't exist yet, so save has to create it for
        // load to succeed.
        const VaultCache cache(dir.filePath("data/vault-cache.json"));
        cache.save(sampleRecord("acct"));
        const auto loaded = cache.load(QStringLiteral("acct"));
        QVERIFY(loaded);
        QCOMPARE(loaded->vaultId, std::optional<QString>("vault-1"));
        QCOMPARE(loaded->kdf.parallelism, 4);
        QCOMPARE(loaded->blobs->publicKeyBase64, std::string("e"));
        QCOMPARE(loaded->items.size(), 1u);
        QCOMPARE(loaded->items.front().folderId, std::optional<std::string>("f1"));
        QCOMPARE(loaded->items.front().updatedAt, std::optional<std::string>("2024-01-01T00:00:00Z"));
        QCOMPARE(loaded->folders.front().sortOrder, 2);
        QCOMPARE(loaded->syncedAt, std::optional<QString>("2024-01-02T00:00:00Z"));

        QFile file(dir.filePath("data/vault-cache.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Members are written compactly in the record's order, beginning with accountId. The text
        // edits in the fault cases depend on this exact spelling.
        QVERIFY(file.readAll().startsWith("{\"accountId\":\"acct\",\"vaultId\":\"vault-1\",\"kdf\":{"));
    }

    // Each row names one way a saved file becomes unusable for the account load is asked about.
    void unusableCachesAreDeleted_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("other account") << "account";
        QTest::newRow("no account given") << "none";
        QTest::newRow("truncated") << "truncate";
        QTest::newRow("byte flipped") << "flip";
        QTest::newRow("kdf without parallelism") << "parallelism";
        QTest::newRow("blob member missing") << "blobs";
        QTest::newRow("item without version") << "item";
    }

    // Saves a good record, corrupts its text as the row says, and writes it back. Then load must
    // return nothing, and the file must be gone. The "account" and "none" rows leave the text
    // intact but ask for another account or for none.
    void unusableCachesAreDeleted()
    {
        QFETCH(QString, fault);
        QTemporaryDir dir;
        const QString path = dir.filePath("vault-cache.json");
        const VaultCache cache(path);
        cache.save(sampleRecord("acct"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        if (fault == "truncate") {
            text.chop(10);
        } else if (fault == "flip") {
            // Turning the opening brace into a bracket makes the top-level value stop being an
            // object.
            text[0] = '[';
        } else if (fault == "parallelism") {
            // The trailing comma is removed along with the member, so the JSON stays valid and
            // only the missing field makes the file unusable.
            text.replace("\"parallelism\":4,", "");
        } else if (fault == "blobs") {
            // Renaming the key keeps the JSON valid but leaves the blobs without their public key.
            text.replace("\"publicKeyBase64\":\"e\"", "\"other\":\"e\"");
        } else if (fault == "item") {
            text.replace("\"version\":4,", "");
        }
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();

        const std::optional<QString> account = fault == "account" ? std::optional<QString>("other")
                                               : fault == "none"  ? std::nullopt
                                                                  : std::optional<QString>("acct");
        QVERIFY(!cache.load(account));
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(TestVaultSession)
#include "tst_vault_session.moc"
