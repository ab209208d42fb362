// The account-level vault API: state, creating the vault once, unlocking with its pause after
// wrong master passwords, vault sessions, and what an account's standing does to each endpoint.
#include "support/server_accounts.h"
#include "support/server_process.h"

#include <QTest>

using namespace qh::test;
namespace accounts = qh::test::server_accounts;
namespace vault = qh::vault;

// One server serves every test; init signs up a new account and sets its access token as bearer,
// leaving the vault itself to each test.
class TestServerVault : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }

    void init()
    {
        http = std::make_unique<BlockingHttp>(server.baseUrl());
        // The counter gives each test its own address, since accounts outlive the test that made
        // them.
        email = QStringLiteral("vault%1@example.com").arg(++accountNumber);
        tokens = accounts::signUp(*http, email);
        QVERIFY(tokens.isValid());
        http->setBearer(tokens.access);
    }

    void vaultIsCreatedOnce()
    {
        // Without a vault the state is exactly hasVault false, and the test expects unlocking to
        // answer no_vault whatever hash is sent.
        QVERIFY(http->get("/api/vault/state").json() == vault::OrderedJson({{"hasVault", false}}));
        const HttpReply unlock = http->post("/api/vault/unlock", {{"authHashBase64", "YQ=="}});
        QCOMPARE(unlock.status, 404);
        QCOMPARE(unlock.error(), QByteArray("no_vault"));

        const vault::OrderedJson init = accounts::vaultInitBody();
        const HttpReply created = http->post("/api/vault/init", init);
        QCOMPARE(created.status, 201);
        QVERIFY(created.json()["vaultId"].is_string());
        QVERIFY(created.json()["vaultSession"].is_string());
        QVERIFY(created.json()["vaultSessionExpiresAt"].is_string());

        const vault::OrderedJson state = http->get("/api/vault/state").json();
        QVERIFY(state["hasVault"] == true);
        // The KDF settings from vaultInitBody must come back: argon2id, 3 iterations, 65536 KiB
        // and parallelism 4, with the salt compared to the sent body.
        QCOMPARE(textOf(state["kdf"]["algorithm"]), QStringLiteral("argon2id"));
        QCOMPARE(state["kdf"]["iterations"].get<int>(), 3);
        QCOMPARE(state["kdf"]["memoryKiB"].get<int>(), 65536);
        QCOMPARE(state["kdf"]["parallelism"].get<int>(), 4);
        QCOMPARE(textOf(state["kdf"]["saltBase64"]), textOf(init["kdfSaltBase64"]));

        // A second init, even with another master password, must answer 409 instead of replacing
        // the vault.
        const HttpReply again = http->post("/api/vault/init", accounts::vaultInitBody("another master password"));
        QCOMPARE(again.status, 409);
        QCOMPARE(again.error(), QByteArray("vault_already_initialized"));
    }

    // Each row replaces one member of a valid init body with a bad JSON value; null stands for a
    // missing value, since the member is set rather than removed.
    void initBodyIsChecked_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<QByteArray>("valueJson");
        QTest::newRow("iterations missing") << QByteArray("kdfIterations") << QByteArray("null");
        QTest::newRow("iterations zero") << QByteArray("kdfIterations") << QByteArray("0");
        QTest::newRow("iterations a string") << QByteArray("kdfIterations") << QByteArray("\"3\"");
        QTest::newRow("salt not base64") << QByteArray("kdfSaltBase64") << QByteArray("\"not base64!\"");
        QTest::newRow("auth hash empty") << QByteArray("authHashBase64") << QByteArray("\"\"");
        QTest::newRow("wrapped key a number") << QByteArray("wrappedVaultKeyBase64") << QByteArray("42");
    }

    void initBodyIsChecked()
    {
        QFETCH(QByteArray, member);
        QFETCH(QByteArray, valueJson);
        vault::OrderedJson body = accounts::vaultInitBody();
        body[member.toStdString()] = vault::parseJson(valueJson.toStdString());
        const HttpReply reply = http->post("/api/vault/init", body);
        QCOMPARE(reply.status, 400);
        // The error object must name the bad member, and the vault state must still show no vault,
        // so a refused body creates nothing.
        QVERIFY(reply.json()["errors"].contains(member.toStdString()));
        QVERIFY(http->get("/api/vault/state").json()["hasVault"] == false);
    }

    void unlockReturnsTheStoredKeys()
    {
        const vault::OrderedJson init = accounts::vaultInitBody();
        QCOMPARE(http->post("/api/vault/init", init).status, 201);
        // Unlocking with the same auth hash text used at init must return each wrapped key, nonce
        // and the public key exactly as they were stored.
        const HttpReply unlock = http->post(
            "/api/vault/unlock",
            {{"authHashBase64", accounts::authHashBase64("auth-hash-of-the-master-password").toStdString()}});
        QCOMPARE(unlock.status, 200);
        const vault::OrderedJson body = unlock.json();
        for (const char* key : {"wrappedVaultKeyBase64", "wrappedVaultKeyNonceBase64", "wrappedPrivateKeyBase64",
                                "wrappedPrivateKeyNonceBase64", "publicKeyBase64"}) {
            QCOMPARE(textOf(body[key]), textOf(init[key]));
        }
        QVERIFY(body["vaultSession"].is_string());
        QVERIFY(body["vaultSessionExpiresAt"].is_string());
    }

    // Four wrong hashes answer 401 without lockedUntil; the fifth still answers 401 but carries
    // lockedUntil, after which even the right hash gets 403.
    void wrongMasterPasswordsPauseUnlocking()
    {
        QVERIFY(!accounts::createVault(*http).isEmpty());
        const vault::OrderedJson wrong = {{"authHashBase64", accounts::authHashBase64("wrong").toStdString()}};
        for (int i = 0; i < 4; ++i) {
            const HttpReply reply = http->post("/api/vault/unlock", wrong);
            QCOMPARE(reply.status, 401);
            QCOMPARE(reply.error(), QByteArray("invalid_master_password"));
            QVERIFY(!reply.json().contains("lockedUntil"));
        }
        const HttpReply fifth = http->post("/api/vault/unlock", wrong);
        QCOMPARE(fifth.status, 401);
        QCOMPARE(fifth.error(), QByteArray("invalid_master_password"));
        QVERIFY(fifth.json()["lockedUntil"].is_string());

        const HttpReply paused = http->post(
            "/api/vault/unlock",
            {{"authHashBase64", accounts::authHashBase64("auth-hash-of-the-master-password").toStdString()}});
        QCOMPARE(paused.status, 403);
        // The pause must end at the same moment in the unlock answer, the fifth reply and the
        // status report.
        QCOMPARE(textOf(paused.json()["until"]), textOf(fifth.json()["lockedUntil"]));
        const vault::OrderedJson status = http->get("/api/me/status").json();
        QVERIFY(status["unlockAllowed"] == false);
        QCOMPARE(textOf(status["until"]), textOf(fifth.json()["lockedUntil"]));

        // 301 seconds puts the server clock one second past the five-minute pause.
        QCOMPARE(http->post("/_control/clock", {{"advanceSeconds", 5 * 60 + 1}}).status, 200);
        QVERIFY(!accounts::unlockVault(*http).isEmpty());
        QVERIFY(http->get("/api/me/status").json()["unlockAllowed"] == true);
    }

    // Sessions the server cannot match to this account answer 401; a matching session past its end
    // answers 423.
    void vaultSessionsAreChecked_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expectedError");
        QTest::newRow("missing") << QStringLiteral("missing") << 401 << QByteArray("vault_session_invalid");
        QTest::newRow("unknown") << QStringLiteral("unknown") << 401 << QByteArray("vault_session_invalid");
        QTest::newRow("another account's") << QStringLiteral("other") << 401 << QByteArray("vault_session_invalid");
        QTest::newRow("expired by control") << QStringLiteral("expired") << 423 << QByteArray("vault_session_expired");
        QTest::newRow("past its lifetime") << QStringLiteral("old") << 423 << QByteArray("vault_session_expired");
    }

    void vaultSessionsAreChecked()
    {
        QFETCH(QString, session);
        QFETCH(int, status);
        QFETCH(QByteArray, expectedError);
        // A real session is made first so every row starts with a vault; the row then replaces or
        // invalidates the token.
        QByteArray token = accounts::createVault(*http);
        QVERIFY(!token.isEmpty());
        if (session == "missing") {
            // An empty token stands for the missing session.
            token.clear();
        } else if (session == "unknown") {
            token = "not-a-session";
        } else if (session == "other") {
            // A session that is valid, but for another account, must be refused like an unknown
            // one.
            BlockingHttp other(server.baseUrl());
            other.setBearer(accounts::signUp(other, "other" + email).access);
            token = accounts::createVault(other);
        } else if (session == "expired") {
            // The control endpoint ends the account's sessions without moving the clock, so the
            // stored token is kept.
            QCOMPARE(http->post("/_control/expire-vault-sessions", {{"email", email.toStdString()}}).status, 200);
        } else if (session == "old") {
            // 3601 seconds is one second past an hour, by which the test expects the session to
            // have run out.
            QCOMPARE(http->post("/_control/clock", {{"advanceSeconds", 3601}}).status, 200);
            // The access token has a shorter life than the session: renew it as the client would.
            http->setBearer(accounts::tokensOf(accounts::refresh(*http, tokens.refresh)).access);
        }
        http->setVaultSession(token);
        const HttpReply reply = http->get("/api/items");
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error(), expectedError);
    }

    // Each row gives the control change, the status word expected in the report and the error code
    // expected from refused endpoints.
    void accountStanding_data()
    {
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("suspended") << QByteArray("{\"status\":\"suspended\",\"message\":\"Paused by support.\"}")
                                   << QByteArray("suspended") << QByteArray("account.suspended");
        QTest::newRow("erased") << QByteArray("{\"status\":\"erased\"}") << QByteArray("erased")
                                << QByteArray("account.erased");
        // The closing date must come back in the server's own form, with milliseconds added, as
        // checked below.
        QTest::newRow("closed") << QByteArray("{\"status\":\"closed\",\"deletionDueAt\":\"2030-01-02T03:04:05Z\"}")
                                << QByteArray("closed") << QByteArray("account.closed");
    }

    void accountStanding()
    {
        QFETCH(QByteArray, change);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, code);
        http->setVaultSession(accounts::createVault(*http));
        vault::OrderedJson body = vault::parseJson(change.toStdString());
        // The email picks which account the control change applies to.
        body["email"] = email.toStdString();
        QCOMPARE(http->post("/_control/account", body).status, 200);

        const vault::OrderedJson report = http->get("/api/me/status").json();
        QCOMPARE(textOf(report["status"]), QString::fromLatin1(status));
        QCOMPARE(textOf(report["code"]), QString::fromLatin1(code));
        // closed and a refused unlock are expected for all three standings, not only for a closed
        // account.
        QVERIFY(report["closed"] == true);
        QVERIFY(report["unlockAllowed"] == false);
        QVERIFY(report["message"].is_string());
        if (body.contains("message")) {
            QCOMPARE(textOf(report["message"]), textOf(body["message"]));
        }
        if (body.contains("deletionDueAt")) {
            QCOMPARE(textOf(report["deletionDueAt"]), QStringLiteral("2030-01-02T03:04:05.000Z"));
        }
        // /api/me keeps answering so a client can learn the standing, while items and vault state
        // answer 403 with the standing's code.
        QCOMPARE(http->get("/api/me").status, 200);
        for (const char* path : {"/api/items", "/api/vault/state"}) {
            const HttpReply refused = http->get(path);
            QCOMPARE(refused.status, 403);
            QCOMPARE(refused.error(), code);
        }
    }

    // A read-only account may list items and unlock its vault, but a write gets 403 with
    // account.read_only and a message.
    void readOnlyAccountsReadButDoNotWrite()
    {
        http->setVaultSession(accounts::createVault(*http));
        QCOMPARE(http->post("/_control/account", {{"email", email.toStdString()}, {"readOnly", true}}).status, 200);
        QVERIFY(http->get("/api/me/status").json()["readOnly"] == true);
        QCOMPARE(http->get("/api/items").status, 200);
        const HttpReply write =
            http->post("/api/items",
                       {{"type", 0}, {"encryptedPayloadBase64", "cGF5bG9hZA=="}, {"payloadNonceBase64", "bm9uY2U="}});
        QCOMPARE(write.status, 403);
        QCOMPARE(write.error(), QByteArray("account.read_only"));
        QVERIFY(write.json()["message"].is_string());
        QVERIFY(!accounts::unlockVault(*http).isEmpty());
    }

private:
    ServerProcess server;
    std::unique_ptr<BlockingHttp> http;
    QString email;
    accounts::Tokens tokens;
    int accountNumber = 0;
};

QTEST_GUILESS_MAIN(TestServerVault)
#include "tst_server_vault.moc"
