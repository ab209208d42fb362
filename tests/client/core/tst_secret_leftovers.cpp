#include "client/access/api_client.h"
#include "client/access/token_store.h"
#include "client/access/vault_api.h"
#include "bridge-common/qt_wipe.h"
#include "client/sync/vault_session.h"
#include "crypto/base64.h"
#include "crypto/initialize.h"
#include "support/api_fixture.h"
#include "support/memory_search.h"
#include "vault/item_payload.h"
#include "vault/new_vault.h"
#include "vault/unlock_material.h"

#include <QTest>

#include <memory>
#include <optional>
#include <sodium.h>
#include <sys/mman.h>

// Each test leaves a secret in the process only through the code under test, lets that code drop
// it, and then searches the whole process for what is left. Freed memory stays readable in the
// sanitizer's quarantine, so anything not zeroed before it was freed is found.

using namespace qh::client;
using qh::test::findCopies;
using qh::test::MaskedSecret;
using qh::test::SecretCopies;
using qh::vault::CustomField;
using qh::vault::ItemPayload;
using qh::vault::ItemType;

namespace {

// A string of the test's own holding the secret; the caller wipes it with wipe().
std::string plain(const MaskedSecret& secret)
{
    std::string text;
    text.reserve(secret.size());
    for (std::size_t i = 0; i < secret.size(); ++i) {
        text.push_back(secret.at(i));
    }
    return text;
}

void wipe(std::string& text)
{
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

MaskedSecret maskedText(const std::string& text)
{
    return MaskedSecret::of(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

MaskedSecret maskedDecoded(const std::string& base64)
{
    qh::crypto::Bytes raw = qh::crypto::base64Decode(base64);
    MaskedSecret secret = MaskedSecret::of(raw);
    sodium_memzero(raw.data(), raw.size());
    return secret;
}

QByteArray report(const SecretCopies& copies)
{
    return copies.where.join(QStringLiteral("; ")).toUtf8();
}

ItemPayload withSecret(const MaskedSecret& secret, const std::string& key)
{
    ItemPayload payload = ItemPayload::blank(ItemType::Login);
    std::optional<std::string> value = plain(secret);
    payload.setString(key, value);
    wipe(*value);
    return payload;
}

// Built in place: a list initialiser would leave a copy of its own.
std::vector<CustomField> hiddenField(const MaskedSecret& secret)
{
    std::vector<CustomField> fields(1);
    fields.front().name = "PIN";
    fields.front().value = plain(secret);
    fields.front().hidden = true;
    return fields;
}

// The secret as UTF-16, in a string of its own.
QString wide(const MaskedSecret& secret)
{
    QString text;
    text.reserve(qsizetype(secret.size()));
    for (std::size_t i = 0; i < secret.size(); ++i) {
        text.append(QChar(char16_t(secret.at(i))));
    }
    return text;
}

using Scenario = void (*)(const MaskedSecret&);

// Each returns what survives it; the secret must be gone from memory while that still lives.
using PayloadScenario = ItemPayload (*)(const MaskedSecret&);

qh::vault::UnlockedKeys someKeys()
{
    qh::vault::UnlockedKeys keys;
    keys.vaultKey = qh::crypto::SecureMemory<unsigned char>(32);
    keys.privateKey = qh::crypto::SecureMemory<unsigned char>(32);
    keys.publicKey.assign(32, 1);
    return keys;
}

const QByteArray unlockReply = R"({"vaultId":"v","vaultSession":"s","wrappedVaultKeyBase64":"a",)"
                               R"("wrappedVaultKeyNonceBase64":"b","wrappedPrivateKeyBase64":"c",)"
                               R"("wrappedPrivateKeyNonceBase64":"d","publicKeyBase64":"e"})";

} // namespace

Q_DECLARE_METATYPE(PayloadScenario)
Q_DECLARE_METATYPE(Scenario)

class TestSecretLeftovers : public QObject, private qh::test::ApiFixture
{
    Q_OBJECT

private:
    std::unique_ptr<VaultApi> api;

    VaultSession::Renewer renewThroughTheApi()
    {
        return [this](const QString& authHash, std::function<void(std::optional<QString>)> answer) {
            api->unlock(authHash, [answer = std::move(answer)](Result<UnlockResponse> result) {
                answer(result ? std::optional<QString>(result.value().vaultSession) : std::nullopt);
            });
        };
    }

    static void verifyGone(const MaskedSecret& secret, const char* what)
    {
        const SecretCopies copies = findCopies(secret);
        QVERIFY(copies.bytesRead > 0);
        QVERIFY2(copies.none(), (QByteArray(what) + " left behind: " + report(copies)).constData());
    }

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init()
    {
        setUpClient();
        api = std::make_unique<VaultApi>(*client);
    }

    void cleanup()
    {
        api.reset();
        client.reset();
        transport.reset();
        tokens.reset();
    }

    // Without this the other tests could pass on a search that finds nothing at all.
    void searchFindsALiveCopy_data()
    {
        QTest::addColumn<int>("form");
        QTest::newRow("bytes") << 0;
        QTest::newRow("UTF-16") << 1;
        QTest::newRow("across two reads") << 2;
    }

    void searchFindsALiveCopy()
    {
        QFETCH(int, form);
        const MaskedSecret secret(32);
        if (form == 1) {
            QString text;
            text.reserve(qsizetype(secret.size()));
            for (std::size_t i = 0; i < secret.size(); ++i) {
                text.append(QChar(char16_t(secret.at(i))));
            }
            const SecretCopies copies = findCopies(secret);
            sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
            QCOMPARE(copies.asUtf16, 2);
            QCOMPARE(copies.asBytes, 0);
            return;
        }
        if (form == 2) {
            // Inaccessible pages on both sides keep the mapping apart, so the read boundary is known.
            const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
            const std::size_t length = 2 * qh::test::searchChunkBytes + 2 * page;
            auto* area = static_cast<char*>(::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            QVERIFY(area != MAP_FAILED);
            char* usable = area + page;
            QCOMPARE(::mprotect(usable, 2 * qh::test::searchChunkBytes, PROT_READ | PROT_WRITE), 0);
            char* start = usable + qh::test::searchChunkBytes - secret.size() / 4; // the first half straddles
            for (std::size_t i = 0; i < secret.size(); ++i) {
                start[i] = secret.at(i);
            }
            const SecretCopies copies = findCopies(secret);
            ::munmap(area, length);
            QCOMPARE(copies.asBytes, 2);
            return;
        }
        std::string text = plain(secret);
        const SecretCopies copies = findCopies(secret);
        wipe(text);
        QCOMPARE(copies.asBytes, 2); // each half once
        QCOMPARE(copies.asUtf16, 0);
    }

    void payloadLeavesNoSecret_data()
    {
        QTest::addColumn<PayloadScenario>("scenario");
        QTest::newRow("copied, both destroyed") << PayloadScenario(+[](const MaskedSecret& secret) {
            const ItemPayload original = withSecret(secret, "password");
            const ItemPayload copy = original;
            return ItemPayload::blank(ItemType::Login);
        });
        QTest::newRow("assigned over") << PayloadScenario(+[](const MaskedSecret& secret) {
            ItemPayload payload = withSecret(secret, "password");
            payload = ItemPayload::blank(ItemType::Note);
            return payload;
        });
        QTest::newRow("copy-assigned over") << PayloadScenario(+[](const MaskedSecret& secret) {
            const ItemPayload other = ItemPayload::blank(ItemType::Card);
            ItemPayload payload = withSecret(secret, "number");
            payload = other;
            return payload;
        });
        QTest::newRow("member overwritten") << PayloadScenario(+[](const MaskedSecret& secret) {
            ItemPayload payload = withSecret(secret, "password");
            payload.setString("password", std::string("changed"));
            return payload;
        });
        QTest::newRow("member removed") << PayloadScenario(+[](const MaskedSecret& secret) {
            ItemPayload payload = withSecret(secret, "password");
            payload.setString("password", std::nullopt);
            return payload;
        });
        QTest::newRow("members added after it") << PayloadScenario(+[](const MaskedSecret& secret) {
            ItemPayload payload = withSecret(secret, "password");
            for (const char* key : {"url", "notes", "totp", "otherUrl", "pin"}) {
                payload.setString(key, std::string("x"));
            }
            return ItemPayload::blank(ItemType::Login);
        });
        QTest::newRow("custom fields replaced") << PayloadScenario(+[](const MaskedSecret& secret) {
            ItemPayload payload = ItemPayload::blank(ItemType::Login);
            std::vector<CustomField> fields = hiddenField(secret);
            payload.setCustomFields(fields);
            wipe(fields.front().value);
            payload.setCustomFields({CustomField{"PIN", "changed", true}});
            return payload;
        });
        QTest::newRow("custom fields removed") << PayloadScenario(+[](const MaskedSecret& secret) {
            ItemPayload payload = ItemPayload::blank(ItemType::Login);
            std::vector<CustomField> fields = hiddenField(secret);
            payload.setCustomFields(fields);
            wipe(fields.front().value);
            payload.setCustomFields({});
            return payload;
        });
    }

    void payloadLeavesNoSecret()
    {
        QFETCH(PayloadScenario, scenario);
        const MaskedSecret secret(32);
        const ItemPayload survivor = scenario(secret);
        verifyGone(secret, "payload");
    }

    void qtTextIsWiped_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::newRow("text of its own") << Scenario(+[](const MaskedSecret& secret) {
            QString text = wide(secret);
            wipe(text);
            QVERIFY(text.isEmpty());
        });
        QTest::newRow("bytes removed from the front first") << Scenario(+[](const MaskedSecret& secret) {
            std::string plainText = plain(secret);
            QByteArray bytes;
            bytes.reserve(2 * qsizetype(secret.size()));
            bytes.append(plainText.data(), qsizetype(plainText.size()));
            wipe(plainText);
            bytes.append(" and the rest");
            bytes.remove(0, qsizetype(secret.size()));
            wipe(bytes);
        });
        QTest::newRow("text shared: left to the other holder") << Scenario(+[](const MaskedSecret& secret) {
            QString text = wide(secret);
            QString other = text;
            wipe(text);
            QCOMPARE(other.size(), qsizetype(secret.size()));
            QCOMPARE(other.front(), QChar(char16_t(secret.at(0))));
            wipe(other);
        });
        QTest::newRow("bytes shared: zeroed for every holder") << Scenario(+[](const MaskedSecret& secret) {
            std::string plainText = plain(secret);
            QByteArray bytes(plainText.data(), qsizetype(plainText.size()));
            wipe(plainText);
            const QByteArray transportCopy = bytes;
            wipeShared(bytes);
            QCOMPARE(transportCopy, QByteArray(qsizetype(secret.size()), '\0'));
        });
    }

    void qtTextIsWiped()
    {
        QFETCH(Scenario, scenario);
        const MaskedSecret secret(32);
        scenario(secret);
        verifyGone(secret, "Qt text");
    }

    // The hash travels as the controller sends it: a temporary to the unlock request, a copy kept
    // by the session and sent again to renew, until the lock.
    void unlockAndRenewalLeaveNoAuthHash()
    {
        std::optional<MaskedSecret> hashText;
        std::optional<MaskedSecret> hashBytes;
        {
            const QByteArray password = "a master password";
            const auto material = std::make_shared<qh::vault::UnlockMaterial>(qh::vault::UnlockMaterial::derive(
                qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(password.constData()),
                                     std::size_t(password.size())),
                qh::vault::KdfParams{"argon2id", 1, 64, 1, "AAECAwQFBgcICQoLDA0ODw=="}));
            hashText = maskedText(material->authHashBase64);
            hashBytes = maskedDecoded(material->authHashBase64);

            VaultSession session(renewThroughTheApi());
            std::optional<Result<UnlockResponse>> unlocked;
            api->unlock(QString::fromStdString(material->authHashBase64),
                        [&unlocked](Result<UnlockResponse> result) { unlocked = std::move(result); });
            transport->answer(200, unlockReply);
            QVERIFY(unlocked && unlocked->ok());
            session.set(someKeys(), QString::fromStdString(material->authHashBase64), QStringLiteral("s"),
                        QStringLiteral("v"));

            std::optional<bool> renewed;
            session.renew([&renewed](bool ok) { renewed = ok; });
            transport->answer(200, unlockReply);
            QCOMPARE(renewed, std::optional<bool>(true));
            session.clear();
        }
        verifyGone(*hashText, "auth hash");
        verifyGone(*hashBytes, "raw auth hash");
    }

    void vaultCreationLeavesNoAuthHash()
    {
        std::optional<MaskedSecret> hashText;
        std::optional<MaskedSecret> hashBytes;
        {
            const auto material = std::make_shared<qh::vault::NewVault>(qh::vault::NewVault::generate({}));
            hashText = maskedText(material->authHashBase64);
            hashBytes = maskedDecoded(material->authHashBase64);

            VaultSession session(renewThroughTheApi());
            std::optional<Result<OpenedVault>> created;
            api->initVault(*material, [&created](Result<OpenedVault> result) { created = std::move(result); });
            transport->answer(200, R"({"vaultId":"v","vaultSession":"s"})");
            QVERIFY(created && created->ok());
            session.set(std::move(material->keys), QString::fromStdString(material->authHashBase64),
                        QStringLiteral("s"), QStringLiteral("v"));
            session.clear();
        }
        verifyGone(*hashText, "auth hash");
        verifyGone(*hashBytes, "raw auth hash");
    }
};

QTEST_GUILESS_MAIN(TestSecretLeftovers)
#include "tst_secret_leftovers.moc"
