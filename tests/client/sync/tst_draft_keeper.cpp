/*
 * Tests DraftKeeper, which keeps an unsaved item form sealed across a lock and hands it back once
 * on the next unlock of the same account, vault and key. The keeper reads the session's keys and
 * gets the current account from a callback; tests change the account field before reopening. open
 * fills the session with keys, and clearing the session acts as the lock. The cases cover a full
 * round trip of the form, the absence of plaintext in the sealed bytes, and the draft being
 * dropped when anything else opens.
 */
#include "client/sync/draft_keeper.h"
#include "client/sync/vault_session.h"
#include "crypto/initialize.h"
#include "crypto/random.h"
#include "vault/json_text.h"

#include <QTest>

#include <algorithm>
#include <array>

using namespace qh::client;
using Draft = DraftKeeper::Draft;
using qh::vault::ItemType;
using qh::vault::OrderedJson;

// Lets Draft be a data column in survivesTheLockWhole_data.
Q_DECLARE_METATYPE(Draft)

namespace {

using KeyBytes = std::array<unsigned char, 32>;

KeyBytes randomKey()
{
    KeyBytes key{};
    qh::crypto::randomBytes(key);
    return key;
}

// Session keys around the given vault key. The private key is sized to 32 bytes and the public key
// is 32 bytes of 1; only the vault key varies between tests.
qh::vault::UnlockedKeys keysWith(const KeyBytes& vaultKey)
{
    qh::vault::UnlockedKeys keys;
    keys.vaultKey = qh::crypto::SecureMemory<unsigned char>(32);
    std::copy(vaultKey.begin(), vaultKey.end(), keys.vaultKey.data);
    keys.privateKey = qh::crypto::SecureMemory<unsigned char>(32);
    keys.publicKey.assign(32, 1);
    return keys;
}

// An edit of an existing item with every form part set: an empty custom field among the others, a
// folder, favourite, and a payload with a nested passkey counter. A round trip that drops any part
// shows up in the comparisons.
Draft editedLogin()
{
    Draft draft;
    draft.itemId = "login-1";
    draft.baseVersion = 7;
    draft.form.type = ItemType::Login;
    draft.form.name = QStringLiteral("Bank");
    draft.form.values = {{"username", QStringLiteral("robin")},
                         {"password", QStringLiteral("unsaved-draft-password")},
                         {"url", QString()}};
    draft.form.customFields = {{"PIN", "4321", true}, {"", "", false}};
    draft.form.folderId = "folder-1";
    draft.form.isFavorite = true;
    OrderedJson payload{{"v", 1}, {"type", "login"}, {"name", "Bank"}, {"passkey", {{"counter", 3}}}};
    draft.form.payload = qh::vault::ItemPayload::fromText(qh::vault::dumpJson(payload));
    return draft;
}

// A new item with no id, whose text holds non-ASCII characters, a newline and a no-break space,
// all of which must come back unchanged.
Draft newNote()
{
    Draft draft;
    draft.form = ItemForm::blank(ItemType::Note, std::nullopt);
    draft.form.name = QStringLiteral("Ünïcode ✓ note");
    draft.form.values = {{"notes", QStringLiteral("line one\nline two\u00a0end")}};
    return draft;
}

bool contains(const qh::crypto::Bytes& haystack, const QByteArray& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

} // namespace

class TestDraftKeeper : public QObject
{
    Q_OBJECT

    VaultSession session{[](const QString&, std::function<void(std::optional<QString>)> answer) { answer({}); }};
    // The keeper reads this through the callback given in init, so changing it before open
    // imitates another account signing in.
    std::optional<QString> account;
    KeyBytes key{};
    std::unique_ptr<DraftKeeper> keeper;

    void open(const KeyBytes& vaultKey, const QString& vaultId)
    {
        session.set(keysWith(vaultKey), QStringLiteral("hash"), QStringLiteral("token"), vaultId);
    }

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init()
    {
        // Clears what the previous test left in the shared session before a new keeper is built
        // and the vault opened.
        session.clear();
        account = QStringLiteral("account-1");
        key = randomKey();
        keeper = std::make_unique<DraftKeeper>(session, [this] { return account; });
        open(key, QStringLiteral("vault-1"));
    }

    void survivesTheLockWhole_data()
    {
        QTest::addColumn<Draft>("draft");
        QTest::newRow("edited login") << editedLogin();
        QTest::newRow("new note") << newNote();
    }

    void survivesTheLockWhole()
    {
        // keep runs while unlocked, then the lock. While locked, take yields nothing and leaves
        // the draft in place. After reopening with the same key and vault, every field comes back.
        QFETCH(Draft, draft);
        keeper->keep(draft);
        session.clear();
        QVERIFY(keeper->holdsDraft());
        QVERIFY(!keeper->take()); // nothing opens it while locked, and it stays
        QVERIFY(keeper->holdsDraft());

        open(key, QStringLiteral("vault-1"));
        const std::optional<Draft> back = keeper->take();
        QVERIFY(back);
        QCOMPARE(back->itemId, draft.itemId);
        QCOMPARE(back->baseVersion, draft.baseVersion);
        QCOMPARE(back->form.type, draft.form.type);
        QCOMPARE(back->form.name, draft.form.name);
        QCOMPARE(back->form.values, draft.form.values);
        QVERIFY(back->form.customFields == draft.form.customFields);
        QCOMPARE(back->form.folderId, draft.form.folderId);
        QCOMPARE(back->form.isFavorite, draft.form.isFavorite);
        QCOMPARE(back->form.payload.toText(), draft.form.payload.toText());
        // Once: a second unlock does not bring it back.
        QVERIFY(!keeper->holdsDraft());
        QVERIFY(!keeper->take());
    }

    void sealedBytesHoldNoPlaintext()
    {
        keeper->keep(editedLogin());
        // Searches the sealed bytes for each field value and identifier in plain text, the item id
        // and account included.
        const qh::crypto::Bytes& sealed = keeper->sealedBytes();
        QVERIFY(!sealed.empty());
        for (const char* secret : {"unsaved-draft-password", "robin", "4321", "Bank", "login-1", "account-1"}) {
            QVERIFY2(!contains(sealed, secret), secret);
        }
        // A fresh nonce each time: keeping the same draft again seals it differently.
        const qh::crypto::Bytes first = sealed;
        keeper->keep(editedLogin());
        QVERIFY(keeper->sealedBytes() != first);
    }

    // Each row changes one thing at the next unlock (account, vault id or key) or discards the
    // draft while locked. In every case take finds nothing and no draft remains.
    void droppedUnlessTheSameVaultOpens_data()
    {
        QTest::addColumn<QString>("nextAccount");
        QTest::addColumn<QString>("nextVault");
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<bool>("discarded");
        QTest::newRow("another account") << "account-2"
                                         << "vault-1" << false << false;
        QTest::newRow("another vault") << "account-1"
                                       << "vault-2" << false << false;
        QTest::newRow("another key") << "account-1"
                                     << "vault-1" << true << false;
        QTest::newRow("discarded while locked") << "account-1"
                                                << "vault-1" << false << true;
    }

    void droppedUnlessTheSameVaultOpens()
    {
        QFETCH(QString, nextAccount);
        QFETCH(QString, nextVault);
        QFETCH(bool, otherKey);
        QFETCH(bool, discarded);
        keeper->keep(editedLogin());
        session.clear();
        if (discarded) {
            keeper->discard();
        }
        account = nextAccount;
        open(otherKey ? randomKey() : key, nextVault);
        QVERIFY(!keeper->take());
        QVERIFY(!keeper->holdsDraft());
    }

    // keep made while locked stores nothing.
    void nothingIsKeptWhileLocked()
    {
        session.clear();
        keeper->keep(editedLogin());
        QVERIFY(!keeper->holdsDraft());
    }
};

QTEST_MAIN(TestDraftKeeper)
#include "tst_draft_keeper.moc"
