// The server-access layer on its own (no controller) through the real transport against the
// stand-in server: sign-in with PKCE, the vault endpoints, token refresh and its refusal.
#include "client/access/api_client.h"
#include "client/access/data_protection.h"
#include "client/access/form_encoding.h"
#include "client/access/qt_http_transport.h"
#include "client/access/tarnwick_account.h"
#include "client/access/token_store.h"
#include "client/access/vault_api.h"
#include "crypto/initialize.h"
#include "support/blocking_http.h"
#include "support/hex.h"
#include "support/server_accounts.h"
#include "support/server_process.h"
#include "vault/new_vault.h"
#include "vault/unlock_material.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qh::client;
namespace accounts = qh::test::server_accounts;

namespace {

// Spins the event loop for up to 60 seconds until an async callback fills slot. It returns a copy
// of slot, or nullopt on timeout. Some callers ignore the return and test slot itself.
template <typename T> std::optional<T> waitFor(std::optional<T>& slot)
{
    if (!QTest::qWaitFor([&slot] { return slot.has_value(); }, 60000)) {
        return std::nullopt;
    }
    return slot;
}

// For QVERIFY2, which builds its message even when the check passes.
template <typename T> QByteArray failure(const Result<T>& result)
{
    // Returns an empty message on success, so error() is only called on a failed result.
    return result.ok() ? QByteArray() : result.error().message.toUtf8();
}

} // namespace

// Each test gets a fresh server process and a fresh client stack. The token store protects its
// session file with the data protection; ApiClient sends through the transport with the token
// store; VaultApi uses ApiClient; the account client talks to the account service over the same
// transport.
class TestServerAccess : public QObject
{
    Q_OBJECT

private:
    // Restarted for every test in init and stopped in cleanup.
    std::unique_ptr<qh::test::ServerProcess> server;
    // Blocking HTTP client for the server's /_control endpoints and for reading verification
    // codes.
    std::unique_ptr<qh::test::BlockingHttp> control;
    QTemporaryDir dir;
    std::unique_ptr<DataProtection> protection;
    std::unique_ptr<TokenStore> tokens;
    std::unique_ptr<QtHttpTransport> transport;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<VaultApi> vaultApi;
    std::unique_ptr<TarnwickAccount> account;
    // Every ClientSignal that ApiClient raised during the current test.
    std::vector<ClientSignal> reported;

    QString base() const { return server->baseUrl().toString(); }

    // Exchanges an authorization code for tokens as the controller does.
    std::optional<Tokens> exchange(const AuthorizationCode& code)
    {
        // Form-encoded token request that trades the code and its PKCE verifier for tokens.
        HttpRequest request{"POST",
                            base() + "/account/connect/token",
                            {{"Content-Type", "application/x-www-form-urlencoded"}},
                            formEncode({{"grant_type", "authorization_code"},
                                        {"client_id", accounts::clientId},
                                        {"code", code.code},
                                        {"redirect_uri", accounts::redirectUri},
                                        {"code_verifier", code.verifier}})};
        std::optional<HttpResponse> response;
        transport->send(request, [&response](HttpResponse r) { response = std::move(r); });
        waitFor(response);
        // Only a 200 answer is parsed; a refusal, a failed parse or a timeout all give nullopt.
        return response && response->status == 200 ? readTokens(response->body, std::nullopt) : std::nullopt;
    }

    // Registers email, reads the latest verification code through the control client, and verifies
    // the email to get an authorization code. Then it exchanges the code and saves the tokens, so
    // later API calls are signed in.
    void signedIn(const QString& email)
    {
        // The outer optional means the callback ran; the inner one holds the error, and empty
        // means success.
        std::optional<std::optional<AccountError>> registered;
        account->registerAccount(email, accounts::defaultPassword, "Robin", "Ash",
                                 [&registered](std::optional<AccountError> e) { registered = std::move(e); });
        QVERIFY(waitFor(registered) && !registered->has_value());

        std::optional<std::pair<std::optional<AuthorizationCode>, AccountError>> verified;
        account->verifyEmail(email, accounts::latestCode(*control, email),
                             [&verified](std::optional<AuthorizationCode> c, AccountError e) {
                                 verified = std::make_pair(std::move(c), std::move(e));
                             });
        QVERIFY(waitFor(verified));
        QVERIFY2(verified->first.has_value(), qPrintable(verified->second.message));
        const auto received = exchange(*verified->first);
        QVERIFY(received.has_value());
        // Refresh is needed by the expiry tests, and the id token supplies the claims read later.
        QVERIFY(received->refreshToken && received->idToken);
        tokens->save(*received);
    }

    // Runs the me call synchronously. On timeout it returns an ApiError with status -1, so callers
    // always get a Result.
    Result<Me> me()
    {
        std::optional<Result<Me>> outcome;
        vaultApi->me([&outcome](Result<Me> r) { outcome = std::move(r); });
        waitFor(outcome);
        return outcome ? *outcome : Result<Me>(ApiError{-1, {}, "no answer", false});
    }

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init()
    {
        server = std::make_unique<qh::test::ServerProcess>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        control = std::make_unique<qh::test::BlockingHttp>(server->baseUrl());
        // dir persists across tests, so the same keys folder and session file path are reused.
        protection = createUserDataProtection(dir.filePath("keys"));
        tokens = std::make_unique<TokenStore>(dir.filePath("session.bin"), *protection);
        transport = std::make_unique<QtHttpTransport>();
        api =
            std::make_unique<ApiClient>(*transport, *tokens, base() + "/api", base() + "/account", accounts::clientId);
        reported.clear();
        // Handler is set before any request, so signals raised during a test land in reported.
        api->setSignalHandler([this](const ClientSignal& s) { reported.push_back(s); });
        vaultApi = std::make_unique<VaultApi>(*api);
        account = std::make_unique<TarnwickAccount>(*transport, base() + "/account", accounts::clientId,
                                                    accounts::redirectUri, accounts::scope);
    }

    // Clients are destroyed before the transport and token store they reference. Clearing the
    // tokens empties the session file before the server stops.
    void cleanup()
    {
        account.reset();
        vaultApi.reset();
        api.reset();
        transport.reset();
        tokens->clear();
        server.reset();
    }

    void signInReadsTheAccountAndOpensAVault()
    {
        signedIn("ann@example.com");
        // A second store on the same file loads the same tokens, so saving persisted them.
        TokenStore reloaded(dir.filePath("session.bin"), *protection);
        reloaded.load();
        QCOMPARE(reloaded.tokens(), tokens->tokens());
        QVERIFY(tokens->claim("sub").has_value());

        const Result<Me> who = me();
        QVERIFY2(who.ok(), failure(who).constData());
        QCOMPARE(who.value().email, std::optional<QString>("ann@example.com"));
        // The account the API reports is the subject of the saved id token.
        QCOMPARE(who.value().sub, tokens->claim("sub"));

        std::optional<Result<VaultState>> empty;
        vaultApi->state([&empty](Result<VaultState> r) { empty = std::move(r); });
        // A new account starts without a vault.
        QVERIFY(waitFor(empty) && empty->ok() && !empty->value().hasVault);

        const QByteArray password = "master password";
        // Generates the keys and wrapped material for a new vault from the password; initVault
        // uploads it.
        const auto material = qh::vault::NewVault::generate(qh::test::bytesOf(password));
        std::optional<Result<OpenedVault>> created;
        vaultApi->initVault(material, [&created](Result<OpenedVault> r) { created = std::move(r); });
        QVERIFY(waitFor(created));
        QVERIFY2(created->ok(), failure(*created).constData());

        std::optional<Result<VaultState>> state;
        vaultApi->state([&state](Result<VaultState> r) { state = std::move(r); });
        // The vault state now carries the KDF parameters that unlocking needs.
        QVERIFY(waitFor(state) && state->ok() && state->value().kdf);
        // Derives the auth hash and master key from the password with the server's stored KDF
        // parameters.
        const auto unlockMaterial = qh::vault::UnlockMaterial::derive(qh::test::bytesOf(password), *state->value().kdf);

        std::optional<Result<UnlockResponse>> unlocked;
        vaultApi->unlock(QString::fromStdString(unlockMaterial.authHashBase64),
                         [&unlocked](Result<UnlockResponse> r) { unlocked = std::move(r); });
        QVERIFY(waitFor(unlocked));
        QVERIFY2(unlocked->ok(), failure(*unlocked).constData());
        QCOMPARE(unlocked->value().vaultId, created->value().vaultId);
        // Unwraps the returned keys with the derived master key; matching public keys show the
        // round trip kept the key pair.
        const auto keys = qh::vault::UnlockedKeys::unwrap(
            unlocked->value().wrapped,
            qh::crypto::ByteSpan(unlockMaterial.masterKey.data, unlockMaterial.masterKey.bytes));
        QCOMPARE(keys.publicKey, material.keys.publicKey);

        std::optional<Result<UnlockResponse>> wrong;
        // A wrong auth hash is refused with 401 and the server's message.
        vaultApi->unlock(QStringLiteral("AAAA"), [&wrong](Result<UnlockResponse> r) { wrong = std::move(r); });
        QVERIFY(waitFor(wrong));
        QCOMPARE(wrong->error().status, 401);
        QCOMPARE(wrong->error().message, QStringLiteral("Incorrect master password."));
    }

    void accountServiceErrors()
    {
        signedIn("bob@example.com");
        std::optional<std::pair<std::optional<AuthorizationCode>, AccountError>> outcome;
        account->login("bob@example.com", "wrong", [&outcome](std::optional<AuthorizationCode> c, AccountError e) {
            outcome = std::make_pair(std::move(c), std::move(e));
        });
        QVERIFY(waitFor(outcome));
        QVERIFY(!outcome->first);
        // Wrong password: no code, and the error carries the server's text.
        QCOMPARE(outcome->second.message, QStringLiteral("Incorrect email or Tarnwick account password."));

        std::optional<std::optional<AccountError>> taken;
        account->registerAccount("bob@example.com", "whatever pw", "Bob", {},
                                 [&taken](std::optional<AccountError> e) { taken = std::move(e); });
        QVERIFY(waitFor(taken) && taken->has_value());
        // Registering an already used email gives the code email_taken.
        QCOMPARE((*taken)->code, QStringLiteral("email_taken"));
    }

    void codeRedeemedOnlyWithItsVerifier()
    {
        std::optional<std::optional<AccountError>> registered;
        account->registerAccount("cat@example.com", accounts::defaultPassword, "Cat", {},
                                 [&registered](std::optional<AccountError> e) { registered = std::move(e); });
        QVERIFY(waitFor(registered));
        std::optional<std::pair<std::optional<AuthorizationCode>, AccountError>> verified;
        account->verifyEmail("cat@example.com", accounts::latestCode(*control, "cat@example.com"),
                             [&verified](std::optional<AuthorizationCode> c, AccountError e) {
                                 verified = std::make_pair(std::move(c), std::move(e));
                             });
        QVERIFY(waitFor(verified) && verified->first);
        AuthorizationCode forged = *verified->first;
        // Keeps the code but swaps the verifier, so the token endpoint must refuse it.
        forged.verifier = "a-verifier-that-does-not-match-the-challenge-at-all";
        QVERIFY(!exchange(forged).has_value());
    }

    void expiredAccessTokenIsRefreshed()
    {
        signedIn("dan@example.com");
        const QString before = tokens->tokens()->accessToken;
        // Expires the user's tokens on the server, so the next API call first meets an expired
        // access token.
        QCOMPARE(control->post("/_control/expire-tokens", {{"email", "dan@example.com"}}).status, 200);
        const Result<Me> who = me();
        QVERIFY2(who.ok(), failure(who).constData());
        // The call succeeded with a new access token, and the refresh raised no signal.
        QVERIFY(tokens->tokens()->accessToken != before);
        QVERIFY(reported.empty());
    }

    void refusedRefreshEndsTheSession()
    {
        signedIn("eve@example.com");
        // Saves tokens whose refresh token the server will refuse.
        Tokens broken = *tokens->tokens();
        broken.refreshToken = QStringLiteral("not-a-refresh-token");
        tokens->save(broken);
        QCOMPARE(control->post("/_control/expire-tokens", {{"email", "eve@example.com"}}).status, 200);
        const Result<Me> who = me();
        // The refusal turns into a sign-in-again error and a single SignedOut signal.
        QCOMPARE(who.error().message, QStringLiteral("You need to sign in again."));
        QCOMPARE(reported.size(), 1u);
        QCOMPARE(reported.front().kind, ClientSignal::Kind::SignedOut);
        // The session is gone from memory and its file is deleted.
        QVERIFY(!tokens->tokens());
        QVERIFY(!QFile::exists(dir.filePath("session.bin")));
    }
};

QTEST_GUILESS_MAIN(TestServerAccess)
#include "tst_server_access.moc"
