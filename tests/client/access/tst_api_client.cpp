/*
 * Drives ApiClient over a ScriptedTransport, with FakeSession as its vault session source. It
 * checks the headers the client builds, how it recovers from 401 and 423 answers, which
 * ClientSignals it reports and which messages its errors carry. Requests stay pending in the
 * transport until a test answers them, so each test scripts the server replies one by one. Tests
 * can also inspect requests still in flight, such as a token refresh or a retry. Each request's
 * completion records into an Outcome, and the handler set in init collects reports into reported.
 */
#include "client/access/api_client.h"
#include "client/access/token_store.h"
#include "client/sync/vault_session_source.h"
#include "support/memory_protection.h"
#include "support/scripted_transport.h"

#include <QTest>

using namespace qh::client;
using qh::test::ScriptedTransport;

namespace {

// Carries a new access token and refresh token but no id token, which is why the earlier id token
// must survive a refresh.
const QByteArray tokenResponse = R"({"access_token":"access-2","refresh_token":"refresh-2"})";

// renew only counts the call and keeps its completion. Nothing finishes until a test calls
// pendingRenewal with true or false, after changing current if the renewed token should differ.
class FakeSession : public VaultSessionSource
{
public:
    std::optional<QString> token() const override { return current; }
    void renew(std::function<void(bool)> completion) override
    {
        ++renewals;
        pendingRenewal = std::move(completion);
    }
    std::optional<QString> current = QStringLiteral("session-1");
    int renewals = 0;
    std::function<void(bool)> pendingRenewal;
};

struct Outcome
{
    bool done = false;
    std::optional<Result<QByteArray>> result;
};

// Records by reference, so the Outcome must outlive the request. The QVERIFY fails the test if one
// request completes twice.
ApiClient::Completion capture(Outcome& outcome)
{
    return [&outcome](Result<QByteArray> result) {
        QVERIFY(!outcome.done); // exactly one completion per request
        outcome.done = true;
        outcome.result = std::move(result);
    };
}

} // namespace

class TestApiClient : public QObject
{
    Q_OBJECT

private:
    qh::test::FailingProtection protection;
    std::unique_ptr<TokenStore> tokens;
    std::unique_ptr<ScriptedTransport> transport;
    std::unique_ptr<ApiClient> client;
    FakeSession session;
    std::vector<ClientSignal> reported;

    // Saves a signed-in state with access-1 and id-1; passing std::nullopt signs in without a
    // refresh token.
    void signIn(const std::optional<QString>& refreshToken = QStringLiteral("refresh-1"))
    {
        tokens->save(Tokens{QStringLiteral("access-1"), refreshToken, QStringLiteral("id-1")});
    }

private slots:
    // Runs before each test function. The token store, transport and client are rebuilt, and the
    // session member is reset before the client points at it, so renewal counts and kept
    // completions never carry over.
    void init()
    {
        tokens = std::make_unique<TokenStore>(QString(), protection);
        transport = std::make_unique<ScriptedTransport>();
        client = std::make_unique<ApiClient>(*transport, *tokens, QStringLiteral("https://vault.test/api"),
                                             QStringLiteral("https://account.test/account"),
                                             QStringLiteral("quillhaven-desktop"));
        session = FakeSession();
        client->setSessionSource(&session);
        reported.clear();
        client->setSignalHandler([this](const ClientSignal& s) { reported.push_back(s); });
    }

    void headersFollowTheRequest()
    {
        signIn();
        Outcome get;
        Outcome post;
        client->request("GET", QStringLiteral("/me"), std::nullopt, false, capture(get));
        // The POST asks for the vault session and passes no body, yet it is sent with body {} and
        // a Content-Type header placed after the session header.
        client->request("POST", QStringLiteral("/items"), std::nullopt, true, capture(post));

        // The URL is the API base joined to the path, and a GET without the session flag carries
        // only Accept and Authorization.
        const HttpRequest& first = transport->sent.at(0);
        QCOMPARE(first.url, QStringLiteral("https://vault.test/api/me"));
        QCOMPARE(first.headers.size(), 2u);
        QCOMPARE(first.headers.at(0), std::make_pair(QByteArray("Accept"), QByteArray("application/json")));
        QCOMPARE(first.headers.at(1), std::make_pair(QByteArray("Authorization"), QByteArray("Bearer access-1")));
        QVERIFY(first.body.isEmpty());

        const HttpRequest& second = transport->sent.at(1);
        QCOMPARE(second.method, QByteArray("POST"));
        QCOMPARE(second.body, QByteArray("{}"));
        QCOMPARE(second.headers.size(), 4u);
        QCOMPARE(second.headers.at(2), std::make_pair(QByteArray("X-Vault-Session"), QByteArray("session-1")));
        QCOMPARE(second.headers.at(3), std::make_pair(QByteArray("Content-Type"), QByteArray("application/json")));

        // Only the GET is answered; the POST stays pending and its outcome is never checked.
        transport->answer(200, "{\"sub\":\"u\"}");
        QVERIFY(get.done && get.result->ok());
        QCOMPARE(get.result->value(), QByteArray("{\"sub\":\"u\"}"));
    }

    void concurrent401sShareOneRefresh()
    {
        signIn();
        Outcome a;
        Outcome b;
        client->request("GET", QStringLiteral("/me"), std::nullopt, false, capture(a));
        client->request("GET", QStringLiteral("/vault/state"), std::nullopt, false, capture(b));
        // Both 401s arrive while the refresh is still unanswered, so the second must join that
        // refresh rather than start another.
        transport->answer(401);
        transport->answer(401);
        QCOMPARE(transport->countSent(QStringLiteral("/connect/token")), 1);

        const HttpRequest& refresh = transport->pending.front().request;
        QCOMPARE(refresh.url, QStringLiteral("https://account.test/account/connect/token"));
        // The refresh is a form body holding the client id given to the constructor and the stored
        // refresh token, and it is sent with a single header.
        QCOMPARE(refresh.body,
                 QByteArray("grant_type=refresh_token&client_id=quillhaven-desktop&refresh_token=refresh-1"));
        QCOMPARE(refresh.headers.size(), 1u);
        transport->answer(200, tokenResponse);

        // Answering the refresh resends both original requests, each now carrying the new access
        // token.
        QCOMPARE(transport->pending.size(), 2u);
        for (const auto& rerun : transport->pending) {
            QCOMPARE(ScriptedTransport::header(rerun.request, "Authorization"), QByteArray("Bearer access-2"));
        }
        transport->answer(200, "{}");
        transport->answer(200, "{}");
        QVERIFY(a.result->ok() && b.result->ok());
        QCOMPARE(tokens->tokens()->refreshToken, std::optional<QString>("refresh-2"));
        QCOMPARE(tokens->tokens()->idToken, std::optional<QString>("id-1")); // kept from before
        // A successful refresh reports nothing to the signal handler.
        QVERIFY(reported.empty());
    }

    void second401AfterRefreshEndsTheSession()
    {
        signIn();
        Outcome outcome;
        client->request("GET", QStringLiteral("/me"), std::nullopt, false, capture(outcome));
        transport->answer(401);
        transport->answer(200, tokenResponse);
        // The retry after a successful refresh fails with 401 again. The client gives up without a
        // second refresh, clears the stored tokens and reports SignedOut once.
        transport->answer(401);

        QCOMPARE(transport->countSent(QStringLiteral("/connect/token")), 1);
        QVERIFY(outcome.done);
        QCOMPARE(outcome.result->error().status, 401);
        QCOMPARE(outcome.result->error().message, QStringLiteral("You need to sign in again."));
        QVERIFY(!tokens->tokens());
        QCOMPARE(reported.size(), 1u);
        QCOMPARE(reported.front().kind, ClientSignal::Kind::SignedOut);
    }

    void refreshOutcomes_data()
    {
        QTest::addColumn<bool>("hasRefreshToken");
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<QByteArray>("refreshBody");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("signedOut");
        // -1 means no refresh request is expected: with no refresh token, the first 401 completes
        // the request at once.
        QTest::newRow("no refresh token") << false << -1 << QByteArray() << "You need to sign in again." << true;
        QTest::newRow("refresh refused") << true << 400 << QByteArray(R"({"error":"invalid_grant"})")
                                         << "You need to sign in again." << true;
        QTest::newRow("refresh without access token")
            << true << 200 << QByteArray(R"({"access_token":""})") << "You need to sign in again." << true;
        // Here the service failed rather than refusing the grant, so the tokens are kept and no
        // signal is sent. Status 0 is the no-connection case, as in otherFailures.
        QTest::newRow("token service down")
            << true << 503 << QByteArray() << "Tarnwick sign-in can't be reached right now. Please try again." << false;
        QTest::newRow("no connection") << true << 0 << QByteArray() << "Can't reach Passwords. Check your connection."
                                       << false;
    }

    void refreshOutcomes()
    {
        QFETCH(bool, hasRefreshToken);
        QFETCH(int, refreshStatus);
        QFETCH(QByteArray, refreshBody);
        QFETCH(QString, message);
        QFETCH(bool, signedOut);
        signIn(hasRefreshToken ? std::optional<QString>("refresh-1") : std::nullopt);
        Outcome outcome;
        client->request("GET", QStringLiteral("/me"), std::nullopt, false, capture(outcome));
        transport->answer(401);
        // The refresh is answered only when the row expects one to have been sent.
        if (refreshStatus >= 0) {
            transport->answer(refreshStatus, refreshBody);
        }
        QVERIFY(outcome.done);
        QCOMPARE(outcome.result->error().message, message);
        QCOMPARE(!tokens->tokens().has_value(), signedOut);
        QCOMPARE(reported.size(), signedOut ? 1u : 0u);
    }

    void vaultSessionIsRenewedOnce()
    {
        signIn();
        Outcome outcome;
        client->request("GET", QStringLiteral("/items"), std::nullopt, true, capture(outcome));
        // A 423 on a request that asked for the vault session starts exactly one renewal, which
        // stays open until the test completes it.
        transport->answer(423, R"({"error":"vault_locked"})");
        QCOMPARE(session.renewals, 1);
        session.current = QStringLiteral("session-2");
        // The renewal succeeds with a new token, so the request is resent carrying session-2.
        session.pendingRenewal(true);
        QCOMPARE(ScriptedTransport::header(transport->pending.front().request, "X-Vault-Session"),
                 QByteArray("session-2"));

        // A failure on the renewed retry does not start another renewal, and the message matches
        // the body's vault_session_invalid code.
        transport->answer(401, R"({"error":"vault_session_invalid"})");
        QCOMPARE(session.renewals, 1);
        QCOMPARE(outcome.result->error().message,
                 QStringLiteral("The vault session is no longer valid. Unlock it again."));
    }

    void failedRenewalKeepsTheFirstError()
    {
        signIn();
        Outcome outcome;
        client->request("GET", QStringLiteral("/items"), std::nullopt, true, capture(outcome));
        transport->answer(423, R"({"error":"vault_session_expired"})");
        // A failed renewal ends the request with the original 423 and the message for its
        // vault_session_expired code.
        session.pendingRenewal(false);
        QCOMPARE(outcome.result->error().status, 423);
        QCOMPARE(outcome.result->error().message, QStringLiteral("The vault session expired. Unlock it again."));
    }

    void sessionFailureWithoutSessionIsNotRenewed()
    {
        signIn();
        Outcome outcome;
        client->request("GET", QStringLiteral("/me"), std::nullopt, false, capture(outcome));
        // The same 423 on a request that did not ask for the vault session comes back without any
        // renewal.
        transport->answer(423, R"({"error":"vault_locked"})");
        QCOMPARE(session.renewals, 0);
        QCOMPARE(outcome.result->error().message, QStringLiteral("The vault is locked. Unlock it again."));
    }

    void accountConditions_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind"); // -1: no signal
        QTest::addColumn<QString>("detail");
        // The closing code is read from either the error field or the code field. Later rows show
        // that an unrelated 403 account code, and a plain 503 without the maintenance code, report
        // nothing.
        QTest::newRow("erased") << 403 << QByteArray(R"({"error":"account.erased","message":"Gone.","until":"x"})")
                                << int(ClientSignal::Kind::Closed) << "account.erased";
        QTest::newRow("suspended as code") << 403 << QByteArray(R"({"code":"account.suspended"})")
                                           << int(ClientSignal::Kind::Closed) << "account.suspended";
        QTest::newRow("other account code") << 403 << QByteArray(R"({"error":"account.locked"})") << -1 << "";
        // A maintenance message of only spaces counts as blank, so the default text is used
        // instead.
        QTest::newRow("maintenance default text")
            << 503 << QByteArray(R"({"error":"maintenance","message":"  "})") << int(ClientSignal::Kind::Maintenance)
            << "Passwords is down for maintenance. Your vault is safe and nothing is lost; please try again shortly.";
        QTest::newRow("maintenance own text") << 503 << QByteArray(R"({"error":"maintenance","message":"Back at 5."})")
                                              << int(ClientSignal::Kind::Maintenance) << "Back at 5.";
        QTest::newRow("plain 503") << 503 << QByteArray("<html>busy</html>") << -1 << "";
    }

    void accountConditions()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        signIn();
        Outcome outcome;
        client->request("GET", QStringLiteral("/me"), std::nullopt, false, capture(outcome));
        transport->answer(status, body);
        QVERIFY(outcome.done);
        // The failing status is passed through in every row, whether or not a signal is reported.
        QCOMPARE(outcome.result->error().status, status);
        if (kind < 0) {
            QVERIFY(reported.empty());
            return;
        }
        QCOMPARE(reported.size(), 1u);
        QCOMPARE(int(reported.front().kind), kind);
        // A Closed report carries closed with the account code; otherwise the report is
        // Maintenance and carries its message.
        if (reported.front().closed) {
            QCOMPARE(reported.front().closed->code, detail);
        } else {
            QCOMPARE(reported.front().maintenance->message, detail);
        }
    }

    void otherFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("network");
        QTest::newRow("no response") << 0 << QByteArray() << "Can't reach Passwords. Check your connection." << true;
        QTest::newRow("html 500") << 500 << QByteArray("<html>oops</html>") << "Something went wrong. Try again."
                                  << false;
        QTest::newRow("conflict") << 409 << QByteArray(R"({"error":"version_mismatch"})")
                                  << "This item was changed elsewhere." << false;
    }

    void otherFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, network);
        signIn();
        Outcome outcome;
        client->request("PUT", QStringLiteral("/items/1"), QByteArray("{\"a\":1}"), true, capture(outcome));
        transport->answer(status, body);
        QCOMPARE(outcome.result->error().message, message);
        // Of these rows, only status 0 is flagged as a network failure.
        QCOMPARE(outcome.result->error().network, network);
        // The error keeps the response body only when it starts with {, so HTML and empty bodies
        // are dropped.
        QCOMPARE(outcome.result->error().body.has_value(), body.startsWith('{'));
    }

    void lateAnswerAfterDestructionIsDropped()
    {
        signIn();
        bool called = false;
        client->request("GET", QStringLiteral("/me"), std::nullopt, false,
                        [&called](Result<QByteArray>) { called = true; });
        // The client is destroyed while its request is still pending in the transport, and the
        // late answer must not reach the completion.
        client.reset();
        transport->answer(200, "{}");
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
