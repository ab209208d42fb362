/*
 * Decrypts one vault record that holds a masked secret twice, handles it the way the pages do,
 * then locks and scans the process memory for any copy of the secret. The fixture supplies the
 * store, the scripted transport, the unlocked keys and the locked flag. The order matters: refresh
 * first, answered by the transport, then find and latest, then the lock. After the lock the test
 * waits for pool work and queued events before it searches. The payload is built and encrypted
 * without leaving plain text behind, so any copy the search finds came from the store's own path.
 */
#include "client/access/api_client.h"
#include "client/access/token_store.h"
#include "client/sync/vault_cache.h"
#include "client/sync/vault_store.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "support/memory_search.h"
#include "support/scripted_transport.h"
#include "support/store_fixture.h"
#include "vault/unlocked_keys.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>
#include <sodium.h>

// Linked like the application, with every freed heap block zeroed: the JSON library's lexer keeps
// decrypted text in buffers nothing else reaches. The search then sees the process as an attacker
// reading a user's memory after the lock would.

using namespace qh::client;
using qh::test::findCopies;
using qh::test::MaskedSecret;
using qh::test::ScriptedTransport;
using qh::test::SecretCopies;
using qh::vault::OrderedJson;

namespace {

// Joins the places where copies were found into one message for QVERIFY2.
QByteArray report(const SecretCopies& copies)
{
    return copies.where.join(QStringLiteral("; ")).toUtf8();
}

// The payload as another client wrote it, with the secret as the password and as a hidden
// custom field. The plain text lives only until it is encrypted.
qh::crypto::Envelope encryptedPayload(const MaskedSecret& secret, qh::crypto::ByteSpan key)
{
    // The secret goes between head and middle and again between middle and tail, giving the
    // password and the hidden PIN field.
    const std::string head = R"({"v":1,"type":"login","name":"Bank","username":"ann","password":")";
    const std::string middle = R"(","customFields":[{"name":"PIN","value":")";
    const std::string tail = R"(","hidden":true}],"notes":"\ud800 unpaired"})";
    std::string text;
    // Reserving the exact final size keeps the text in one buffer, so no reallocation leaves a
    // partial plain copy in an earlier block.
    text.reserve(head.size() + middle.size() + tail.size() + 2 * secret.size());
    text += head;
    // Appended byte by byte from at(), so the only plain copy of the secret is inside text.
    for (std::size_t i = 0; i < secret.size(); ++i) {
        text.push_back(secret.at(i));
    }
    text += middle;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        text.push_back(secret.at(i));
    }
    text += tail;
    qh::crypto::Envelope envelope = qh::crypto::encryptToBase64(
        qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(text.data()), text.size()), key);
    // Growing to capacity lets the memzero cover the whole buffer, not just the used part.
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    return envelope;
}

// Checks a decrypted JSON value against the secret through partAt, so the comparison itself makes
// no plain copy; values that are not strings, or have the wrong length, do not match.
bool holds(const OrderedJson& value, const MaskedSecret& secret)
{
    if (!value.is_string()) {
        return false;
    }
    const std::string& text = value.get_ref<const std::string&>();
    return text.size() == secret.size() &&
           secret.partAt(reinterpret_cast<const unsigned char*>(text.data()), 1, 0, secret.size());
}

} // namespace

class TestVaultStoreMemory : public QObject, private qh::test::StoreFixture
{
    Q_OBJECT

private:
    // Builds the record as the server sends it, with id "i1", version 1 and no folder, as the body
    // for the scripted answers.
    QByteArray record(const qh::crypto::Envelope& envelope) const
    {
        const OrderedJson json{{"id", "i1"},
                               {"type", 0},
                               {"encryptedPayloadBase64", envelope.ciphertext},
                               {"payloadNonceBase64", envelope.nonce},
                               {"version", 1},
                               {"folderId", nullptr},
                               {"isFavorite", false}};
        return QByteArray::fromStdString(qh::vault::dumpJson(json));
    }

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    // Each test gets a freshly set up store.
    void init() { setUpStore(); }

    void lockLeavesNoCopyOfItemSecrets()
    {
        const MaskedSecret secret(32);
        // Encrypted under the fixture's vault key, so the store can open it.
        const QByteArray encrypted =
            record(encryptedPayload(secret, qh::crypto::ByteSpan(keys->vaultKey.data, keys->vaultKey.bytes)));

        bool done = false;
        // The refresh finishes only after both the /items and the /folders requests are answered.
        store->refresh([&done] { done = true; });
        transport->answerUrl("/items", 200, "[" + encrypted + "]");
        transport->answerUrl("/folders", 200, "[]");
        QTRY_VERIFY(done);
        {
            // Everything in this block, including the item pointer, the copy and the latest
            // result, is gone before the lock, so only what the store keeps or leaks can remain.
            const VaultItem* item = store->find("i1");
            QVERIFY(item);
            QVERIFY(holds(item->payload.json()["password"], secret));
            QVERIFY(holds(item->payload.json()["customFields"][0]["value"], secret));
            // Copies as the pages take them, and a second decryption of the same record.
            const VaultItem copy = *item;
            // The outer optional records that the callback ran, and the inner one whether the item
            // exists.
            std::optional<std::optional<VaultItem>> latest;
            store->latest("i1", [&latest](Result<std::optional<VaultItem>> result) { latest = result.value(); });
            transport->answerUrl("/items/i1", 200, encrypted);
            // Checked right after answerUrl, so the answer must reach the callback before
            // answerUrl returns.
            QVERIFY(latest && *latest && holds((*latest)->payload.json()["password"], secret));
        }

        // Marks the fixture locked before the reset, as a real lock would.
        locked = true;
        store->reset();
        // Lets any pool work the store started finish, and its queued results be delivered, before
        // the scan.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();

        const SecretCopies copies = findCopies(secret);
        // A scan that read nothing would pass trivially, so this checks that some memory was
        // actually searched.
        QVERIFY(copies.bytesRead > 0);
        QVERIFY2(copies.none(), ("item secret left behind: " + report(copies)).constData());
    }
};

QTEST_GUILESS_MAIN(TestVaultStoreMemory)
#include "tst_vault_store_memory.moc"
