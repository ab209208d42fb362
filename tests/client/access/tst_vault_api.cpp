/*
 * Runs VaultApi over the client and scripted transport that ApiFixture sets up, building a new
 * VaultApi for each test. Most tests call one endpoint, answer the recorded request with a status
 * and a JSON body, and check the Result the callback received. They pin which members are optional
 * or defaulted, which wrong types reject a whole record with the generic unexpected-response
 * error, and exactly what unlock and vault creation send.
 */
#include "client/access/api_client.h"
#include "client/access/token_store.h"
#include "client/access/vault_api.h"
#include "crypto/initialize.h"
#include "support/api_fixture.h"
#include "vault/new_vault.h"

#include <QTest>

using namespace qh::client;

namespace {
// The error message for a 200 whose body does not form a valid record.
const QString unexpected = QStringLiteral("Unexpected response from the server.");
}

class TestVaultApi : public QObject, private qh::test::ApiFixture
{
    Q_OBJECT

private:
    std::unique_ptr<VaultApi> api;

    // Calls one VaultApi method that takes only a callback, answers the request it sent, and
    // returns what the callback got, with T deduced from the member pointer. The result is empty
    // if the callback did not run during answer.
    template <typename T>
    std::optional<Result<T>> answerWith(void (VaultApi::*call)(std::function<void(Result<T>)>), int status,
                                        const QByteArray& body)
    {
        std::optional<Result<T>> outcome;
        (api.get()->*call)([&outcome](Result<T> result) { outcome = std::move(result); });
        transport->answer(status, body);
        return outcome;
    }

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init()
    {
        setUpClient();
        api = std::make_unique<VaultApi>(*client);
    }

    void meToleratesMissingMembers()
    {
        // A wrong-typed name and a missing sub both read as absent here rather than failing the
        // record.
        const auto outcome = answerWith(&VaultApi::me, 200, "{\"email\":\"a@b.c\",\"name\":5}");
        QVERIFY(outcome && outcome->ok());
        QCOMPARE(outcome->value().email, std::optional<QString>("a@b.c"));
        QCOMPARE(outcome->value().name, std::nullopt);
        QCOMPARE(outcome->value().sub, std::nullopt);
        // The path is appended to the base URL of the fixture's client.
        QCOMPARE(transport->sent.back().url, QStringLiteral("https://v.test/api/me"));
    }

    // When members are missing, status defaults to active, closed to false and unlockAllowed to
    // true. erased() is true when status is erased or code is account.erased. A non-text status
    // falls back to active, while a non-boolean readOnly or a body that is not an object rejects
    // the whole record.
    void statusRecords_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("unlockAllowed");
        QTest::addColumn<bool>("erased");
        QTest::newRow("only closed") << QByteArray(R"({"closed":true})") << true << "active" << true << true << false;
        QTest::newRow("erased by status")
            << QByteArray(R"({"status":"erased"})") << true << "erased" << false << true << true;
        QTest::newRow("erased by code") << QByteArray(R"({"status":7,"code":"account.erased","unlockAllowed":false})")
                                        << true << "active" << false << false << true;
        QTest::newRow("flag as text") << QByteArray(R"({"readOnly":"yes"})") << false << "" << false << false << false;
        QTest::newRow("array") << QByteArray("[]") << false << "" << false << false << false;
    }

    void statusRecords()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        const auto outcome = answerWith(&VaultApi::status, 200, body);
        QCOMPARE(outcome->ok(), readable);
        if (!readable) {
            QCOMPARE(outcome->error().message, unexpected);
            // A rejected record keeps the HTTP status, 200 here, beside the generic message.
            QCOMPARE(outcome->error().status, 200);
            return;
        }
        QFETCH(QString, status);
        QFETCH(bool, closed);
        QFETCH(bool, unlockAllowed);
        QFETCH(bool, erased);
        QCOMPARE(outcome->value().status, status);
        QCOMPARE(outcome->value().closed, closed);
        QCOMPARE(outcome->value().unlockAllowed, unlockAllowed);
        QCOMPARE(outcome->value().erased(), erased);
        // No row sets readOnly, so it is false in every readable record.
        QVERIFY(!outcome->value().readOnly);
    }

    // hasVault is required, while kdf may be missing or null. A kdf object missing iterations or
    // with a fractional count rejects the whole record, as do an empty body and an array.
    void stateRecords_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("hasKdf");
        const QByteArray kdf = R"("kdf":{"algorithm":"argon2id","iterations":3,"memoryKiB":65536,"parallelism":4,)"
                               R"("saltBase64":"AAECAwQFBgcICQoLDA0ODw=="})";
        QTest::newRow("with kdf") << QByteArray("{\"hasVault\":true," + kdf + "}") << true << true;
        QTest::newRow("null kdf") << QByteArray(R"({"hasVault":true,"kdf":null})") << true << false;
        QTest::newRow("no vault") << QByteArray(R"({"hasVault":false})") << true << false;
        QTest::newRow("kdf missing iterations")
            << QByteArray(R"({"hasVault":true,"kdf":{"algorithm":"argon2id","memoryKiB":1,"parallelism":1,)"
                          R"("saltBase64":"x"}})")
            << false << false;
        QTest::newRow("iterations as float")
            << QByteArray(R"({"hasVault":true,"kdf":{"algorithm":"argon2id","iterations":3.5,"memoryKiB":1,)"
                          R"("parallelism":1,"saltBase64":"x"}})")
            << false << false;
        QTest::newRow("hasVault missing") << QByteArray("{}") << false << false;
        QTest::newRow("empty body") << QByteArray() << false << false;
        QTest::newRow("array") << QByteArray("[true]") << false << false;
    }

    void stateRecords()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        QFETCH(bool, hasKdf);
        const auto outcome = answerWith(&VaultApi::state, 200, body);
        QCOMPARE(outcome->ok(), readable);
        if (readable) {
            QCOMPARE(outcome->value().kdf.has_value(), hasKdf);
            if (hasKdf) {
                QCOMPARE(outcome->value().kdf->memoryKiB, 65536);
                // The salt is kept as the base64 text it arrived as.
                QCOMPARE(outcome->value().kdf->saltBase64, std::string("AAECAwQFBgcICQoLDA0ODw=="));
            }
        } else {
            QCOMPARE(outcome->error().message, unexpected);
        }
    }

    void unlockSendsTheHashAndReadsTheKeys()
    {
        std::optional<Result<UnlockResponse>> outcome;
        api->unlock(QStringLiteral("hash=="), [&outcome](Result<UnlockResponse> r) { outcome = std::move(r); });
        // The body carries only the hash, and the vault-session header reads as empty on unlock.
        QCOMPARE(transport->sent.back().body, QByteArray(R"({"authHashBase64":"hash=="})"));
        QCOMPARE(qh::test::ScriptedTransport::header(transport->sent.back(), "X-Vault-Session"), QByteArray());
        transport->answer(200, R"({"vaultId":"v","vaultSession":"s","wrappedVaultKeyBase64":"a",)"
                               R"("wrappedVaultKeyNonceBase64":"b","wrappedPrivateKeyBase64":"c",)"
                               R"("wrappedPrivateKeyNonceBase64":"d","publicKeyBase64":"e"})");
        QVERIFY(outcome->ok());
        // An answer without vaultSessionExpiresAt leaves the expiry empty rather than failing.
        QCOMPARE(outcome->value().vaultSessionExpiresAt, std::nullopt);
        QCOMPARE(outcome->value().wrapped.publicKeyBase64, std::string("e"));
    }

    void unlockFailurePassesThrough()
    {
        std::optional<Result<UnlockResponse>> outcome;
        api->unlock(QStringLiteral("h"), [&outcome](Result<UnlockResponse> r) { outcome = std::move(r); });
        transport->answer(401, R"({"error":"invalid_master_password","lockedUntil":"2030-01-01T00:00:00Z"})");
        QCOMPARE(outcome->error().status, 401);
        // A failed unlock keeps the status, gets the sentence for its error code and keeps the raw
        // body, so fields such as lockedUntil stay readable.
        QCOMPARE(outcome->error().message, QStringLiteral("Incorrect master password."));
        QVERIFY(outcome->error().body->contains("lockedUntil"));
    }

    void initSendsTheMaterialInOrder()
    {
        // Generated with default options, which the iterations check below expects to give 3.
        const qh::vault::NewVault material = qh::vault::NewVault::generate({});
        std::optional<Result<OpenedVault>> outcome;
        api->initVault(material, [&outcome](Result<OpenedVault> r) { outcome = std::move(r); });
        const auto body = qh::vault::parseJson(transport->sent.back().body.toStdString());
        QStringList keys;
        for (const auto& [key, value] : body.items()) {
            keys << QString::fromStdString(key);
        }
        // The eleven keys must appear in exactly this order: KDF settings, auth hash, wrapped
        // vault key, then the key pair.
        QCOMPARE(keys, QStringList({"kdfAlgorithm", "kdfIterations", "kdfMemoryKiB", "kdfParallelism", "kdfSaltBase64",
                                    "authHashBase64", "wrappedVaultKeyBase64", "wrappedVaultKeyNonceBase64",
                                    "publicKeyBase64", "wrappedPrivateKeyBase64", "wrappedPrivateKeyNonceBase64"}));
        QCOMPARE(body["kdfIterations"].get<int>(), 3);
        transport->answer(200, R"({"vaultId":"v","vaultSession":"s","vaultSessionExpiresAt":"t"})");
        // Here the expiry is present and is passed through as text.
        QCOMPARE(outcome->value().vaultSessionExpiresAt, std::optional<QString>("t"));
    }
};

QTEST_GUILESS_MAIN(TestVaultApi)
#include "tst_vault_api.moc"
