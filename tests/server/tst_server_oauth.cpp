// The token endpoint: authorization codes bound to PKCE, redirect and client, single use and
// short-lived; access tokens the vault API accepts; rotating refresh tokens; the id token.
#include "support/server_accounts.h"
#include "support/server_process.h"

#include <QTest>

using namespace qh::test;
namespace accounts = qh::test::server_accounts;
namespace vault = qh::vault;

// All test functions share one server and one account signed up in initTestCase. Every sign-in
// below logs in that account with a fresh PKCE pair to get a new authorization code.
class TestServerOAuth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        http = std::make_unique<BlockingHttp>(server.baseUrl());
        // The account must exist before any test runs, because signInCode only logs in.
        QVERIFY(accounts::signUp(*http, email).isValid());
    }

    // Each row breaks one part of a valid code exchange. An unknown client gives invalid_client, a
    // missing verifier gives invalid_request, and every other row gives invalid_grant.
    void codeExchangeFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QByteArray>("expectedError");
        QTest::newRow("other verifier") << QStringLiteral("verifier") << QByteArray("invalid_grant");
        QTest::newRow("other redirect") << QStringLiteral("redirect") << QByteArray("invalid_grant");
        QTest::newRow("unknown client") << QStringLiteral("client") << QByteArray("invalid_client");
        QTest::newRow("used twice") << QStringLiteral("reuse") << QByteArray("invalid_grant");
        QTest::newRow("after a minute") << QStringLiteral("late") << QByteArray("invalid_grant");
        QTest::newRow("unknown code") << QStringLiteral("unknown") << QByteArray("invalid_grant");
        QTest::newRow("verifier missing") << QStringLiteral("no verifier") << QByteArray("invalid_request");
    }

    void codeExchangeFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QByteArray, expectedError);
        // Each row gets a fresh PKCE pair and its own code, so rows never share a code that is
        // already spent.
        const accounts::Pkce pkce = accounts::Pkce::create();
        QByteArray code = signInCode(pkce);
        QByteArray verifier = pkce.verifier;
        QString redirect = accounts::redirectUri;
        QString client = accounts::clientId;
        // Each branch changes exactly one input; everything else stays valid.
        if (failure == "verifier") {
            verifier = accounts::Pkce::create().verifier;
        } else if (failure == "redirect") {
            redirect = QStringLiteral("app.tarnwick.passwords.desktop://auth/other");
        } else if (failure == "client") {
            client = QStringLiteral("another-app");
        } else if (failure == "reuse") {
            // The first exchange succeeds and spends the code, so the same exchange below must
            // fail.
            QCOMPARE(accounts::exchangeCode(*http, code, verifier).status, 200);
        } else if (failure == "late") {
            // Advances the server clock 61 seconds, past the one-minute life the row name gives
            // codes.
            QCOMPARE(http->post("/_control/clock", {{"advanceSeconds", 61}}).status, 200);
        } else if (failure == "unknown") {
            // A newly generated verifier is used as a code string the server never issued.
            code = accounts::Pkce::create().verifier;
        } else if (failure == "no verifier") {
            // An empty verifier stands for a missing parameter, which is invalid_request rather
            // than invalid_grant.
            verifier.clear();
        }
        const HttpReply reply = accounts::exchangeCode(*http, code, verifier, redirect, client);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.error(), expectedError);
        // A failed exchange must carry no usable tokens.
        QVERIFY(!accounts::tokensOf(reply).isValid());
    }

    // A wrong verifier does not just fail: it spends the code. Even the correct verifier
    // afterwards gets invalid_grant.
    void aFailedExchangeUsesTheCodeUp()
    {
        const accounts::Pkce pkce = accounts::Pkce::create();
        const QByteArray code = signInCode(pkce);
        QCOMPARE(accounts::exchangeCode(*http, code, accounts::Pkce::create().verifier).status, 400);
        QCOMPARE(accounts::exchangeCode(*http, code, pkce.verifier).error(), QByteArray("invalid_grant"));
    }

    void tokensOpenTheVaultApiAndCarryTheClaims()
    {
        const accounts::Pkce pkce = accounts::Pkce::create();
        const HttpReply reply = accounts::exchangeCode(*http, signInCode(pkce), pkce.verifier);
        QCOMPARE(reply.status, 200);
        QCOMPARE(textOf(reply.json()["token_type"]), QStringLiteral("Bearer"));
        // Access tokens last 900 seconds by default. no-store keeps tokens out of caches.
        QCOMPARE(reply.json()["expires_in"].get<int>(), 900);
        QCOMPARE(reply.header("Cache-Control"), QByteArray("no-store"));
        const accounts::Tokens tokens = accounts::tokensOf(reply);
        QVERIFY(!tokens.refresh.isEmpty());

        // The id token has three dot-separated parts. The middle part is base64url without padding
        // and decodes to the JSON claims; the signature is not checked here.
        const QList<QByteArray> parts = tokens.id.split('.');
        QCOMPARE(parts.size(), 3);
        const vault::OrderedJson claims = vault::parseJson(
            QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString());

        BlockingHttp api(server.baseUrl());
        api.setBearer(tokens.access);
        const HttpReply me = api.get("/api/me");
        QCOMPARE(me.status, 200);
        // The id token's sub matches what /api/me reports for the access token, tying both tokens
        // to the same account.
        QCOMPARE(textOf(claims["sub"]), textOf(me.json()["sub"]));
        QCOMPARE(textOf(claims["email"]), email);
        QCOMPARE(textOf(claims["name"]), QStringLiteral("Robin Ash"));
        QCOMPARE(textOf(me.json()["email"]), email);
        QCOMPARE(textOf(me.json()["name"]), QStringLiteral("Robin Ash"));
    }

    // Three rejected requests: no Authorization header, an unknown bearer token, and a non-Bearer
    // scheme.
    void rejectedAccessTokensCarryNoErrorCode_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("unknown") << QByteArray("Bearer not-a-token");
        QTest::newRow("other scheme") << QByteArray("Basic dXNlcjpwYXNz");
    }

    void rejectedAccessTokensCarryNoErrorCode()
    {
        QFETCH(QByteArray, authorization);
        RawHeaders headers;
        if (!authorization.isEmpty()) {
            // The header is added only when the row has a value, so "missing" sends no
            // Authorization at all.
            headers.append({"Authorization", authorization});
        }
        const HttpReply reply = http->get("/api/me", headers);
        QCOMPARE(reply.status, 401);
        QVERIFY(reply.json().is_object());
        // A 401 here is a JSON object with no "error" member.
        QVERIFY(!reply.json().contains("error"));
    }

    void expiredAccessTokensAreRefreshed()
    {
        const accounts::Pkce pkce = accounts::Pkce::create();
        const accounts::Tokens tokens =
            accounts::tokensOf(accounts::exchangeCode(*http, signInCode(pkce), pkce.verifier));
        BlockingHttp api(server.baseUrl());
        api.setBearer(tokens.access);
        QCOMPARE(api.get("/api/me").status, 200);

        // Ends this account's access tokens on the server. The refresh token issued with them
        // still works below.
        QCOMPARE(http->post("/_control/expire-tokens", {{"email", email.toStdString()}}).status, 200);
        const HttpReply expired = api.get("/api/me");
        QCOMPARE(expired.status, 401);
        QVERIFY(!expired.json().contains("error"));

        const HttpReply refreshed = accounts::refresh(*http, tokens.refresh);
        QCOMPARE(refreshed.status, 200);
        const accounts::Tokens renewed = accounts::tokensOf(refreshed);
        QVERIFY(renewed.isValid());
        QVERIFY(!renewed.id.isEmpty());
        // Refreshing rotates: the reply carries a new refresh token, and its access token opens
        // the API again.
        QVERIFY(renewed.refresh != tokens.refresh);
        api.setBearer(renewed.access);
        QCOMPARE(api.get("/api/me").status, 200);

        // Rotation: the new refresh token works once more, the used one is refused.
        QCOMPARE(accounts::refresh(*http, renewed.refresh).status, 200);
        QCOMPARE(accounts::refresh(*http, tokens.refresh).error(), QByteArray("invalid_grant"));
    }

    // Each sign-in starts its own family of refresh tokens. Presenting an already used refresh
    // token ends its whole family, including tokens rotated from it, but leaves other families
    // alone.
    void reusedRefreshTokenEndsItsFamily()
    {
        const accounts::Tokens first = signIn();
        const accounts::Tokens elsewhere = signIn();
        // Rotates first into second; first is now used.
        const accounts::Tokens second = accounts::tokensOf(accounts::refresh(*http, first.refresh));
        QVERIFY(second.isValid());

        // The used token coming back means a copy exists: everything rotated from it ends.
        QCOMPARE(accounts::refresh(*http, first.refresh).error(), QByteArray("invalid_grant"));
        // second came from the reused token, so it is ended too.
        QCOMPARE(accounts::refresh(*http, second.refresh).error(), QByteArray("invalid_grant"));
        BlockingHttp api(server.baseUrl());
        api.setBearer(second.access);
        // The ended family's access token stops working at once, not only its refresh token.
        QCOMPARE(api.get("/api/me").status, 401);

        // Another sign-in of the same account is a family of its own.
        api.setBearer(elsewhere.access);
        // The separate sign-in is unaffected: its access token works and its refresh token still
        // rotates.
        QCOMPARE(api.get("/api/me").status, 200);
        QCOMPARE(accounts::refresh(*http, elsewhere.refresh).status, 200);
    }

    void accessTokenLifetimeIsConfigurable()
    {
        // A separate process with a 60-second access token lifetime. It starts with no accounts,
        // so the same address registers again and gets 201.
        ServerProcess shortLived({"--access-token-lifetime", "60"});
        QVERIFY2(shortLived.start(), qPrintable(shortLived.errorString()));
        BlockingHttp other(shortLived.baseUrl());
        const accounts::Pkce pkce = accounts::Pkce::create();
        QCOMPARE(accounts::registerAccount(other, email).status, 201);
        const HttpReply verified = accounts::verifyEmail(other, email, accounts::latestCode(other, email), pkce);
        const HttpReply reply = accounts::exchangeCode(
            other, QByteArray::fromStdString(verified.json()["code"].get<std::string>()), pkce.verifier);
        QCOMPARE(reply.json()["expires_in"].get<int>(), 60);

        other.setBearer(accounts::tokensOf(reply).access);
        // 59 seconds is still inside the lifetime. Another 2 makes 61, past 60, so the token is
        // refused.
        QCOMPARE(other.post("/_control/clock", {{"advanceSeconds", 59}}).status, 200);
        QCOMPARE(other.get("/api/me").status, 200);
        QCOMPARE(other.post("/_control/clock", {{"advanceSeconds", 2}}).status, 200);
        QCOMPARE(other.get("/api/me").status, 401);
    }

    // The token endpoint takes only form-encoded bodies: JSON is invalid_request. The rows also
    // cover an unsupported grant type, a parameter given twice, and a missing client_id.
    void tokenRequestsMustBeWellFormed_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expectedError");
        QTest::newRow("json instead of a form")
            << QByteArray("application/json") << QByteArray("{\"grant_type\":\"refresh_token\"}")
            << QByteArray("invalid_request");
        QTest::newRow("unsupported grant")
            << QByteArray("application/x-www-form-urlencoded")
            << QByteArray("grant_type=password&client_id=quillhaven-desktop") << QByteArray("unsupported_grant_type");
        QTest::newRow("repeated parameter")
            << QByteArray("application/x-www-form-urlencoded")
            << QByteArray("grant_type=refresh_token&client_id=quillhaven-desktop&refresh_token=a&refresh_token=b")
            << QByteArray("invalid_request");
        QTest::newRow("no client id") << QByteArray("application/x-www-form-urlencoded")
                                      << QByteArray("grant_type=refresh_token&refresh_token=a")
                                      << QByteArray("invalid_request");
    }

    void tokenRequestsMustBeWellFormed()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expectedError);
        // Sent raw so each row controls the Content-Type and the exact body bytes.
        const HttpReply reply = http->send("POST", "/account/connect/token", body, {{"Content-Type", contentType}});
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.error(), expectedError);
    }

private:
    // Full sign-in: log in with a fresh PKCE pair, then exchange the code for tokens.
    accounts::Tokens signIn()
    {
        const accounts::Pkce pkce = accounts::Pkce::create();
        return accounts::tokensOf(accounts::exchangeCode(*http, signInCode(pkce), pkce.verifier));
    }

    // Logs the shared account in with PKCE and returns the authorization code. On a failed login
    // it returns an empty code, so the exchange that follows fails instead of reading a missing
    // member.
    QByteArray signInCode(const accounts::Pkce& pkce)
    {
        const HttpReply login = accounts::login(*http, email, accounts::defaultPassword, pkce);
        if (login.status != 200) {
            return {};
        }
        return QByteArray::fromStdString(login.json()["code"].get<std::string>());
    }

    ServerProcess server;
    std::unique_ptr<BlockingHttp> http;
    // The one account every test function signs in as.
    const QString email = QStringLiteral("oauth@example.com");
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestServerOAuth)
#include "tst_server_oauth.moc"
