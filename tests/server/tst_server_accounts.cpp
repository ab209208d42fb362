// Registration, e-mail verification, password sign-in with its lockout, and password reset,
// driven over HTTP against the real server.
#include "support/server_accounts.h"
#include "support/server_process.h"

#include <QTest>

using namespace qh::test;
namespace accounts = qh::test::server_accounts;
namespace vault = qh::vault;

namespace {

vault::OrderedJson loginBody(const QString& email)
{
    return {{"clientId", accounts::clientId.toStdString()},
            {"redirectUri", accounts::redirectUri.toStdString()},
            {"scope", accounts::scope.toStdString()},
            {"codeChallenge", accounts::Pkce::create().challenge.toStdString()},
            {"codeChallengeMethod", "S256"},
            {"email", email.toStdString()},
            {"password", accounts::defaultPassword.toStdString()}};
}

} // namespace

class TestServerAccounts : public QObject
{
    Q_OBJECT

private slots:
    // The one server shared by every test starts here, once; if it fails to start, no test runs
    // and the message carries the server's own error text.
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }

    // Runs before every test function and before every data row, so each row gets a new client and
    // its own account.
    void init()
    {
        http = std::make_unique<BlockingHttp>(server.baseUrl());
        email = QStringLiteral("person%1@example.com").arg(++accountNumber);
    }

    // Each body breaks exactly one rule, and field names the member the server must report it
    // under.
    void registrationIsValidated_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("field");
        using Json = vault::OrderedJson;
        // Serializes the ordered JSON to raw bytes; the bodies go out through send rather than
        // post, with the Content-Type set by hand.
        const auto body = [](Json fields) { return QByteArray::fromStdString(vault::dumpJson(fields)); };
        QTest::newRow("email without domain")
            << body({{"email", "ann@"}, {"password", "long enough"}, {"firstName", "A"}}) << QByteArray("email");
        QTest::newRow("short password") << body({{"email", "ann@example.com"},
                                                 {"password", "short"},
                                                 {"firstName", "A"}})
                                        << QByteArray("password");
        // The password is a JSON number, so this checks the member's type, not only its length.
        QTest::newRow("password a number")
            << body({{"email", "ann@example.com"}, {"password", 12345678}, {"firstName", "A"}})
            << QByteArray("password");
        QTest::newRow("blank first name")
            << body({{"email", "ann@example.com"}, {"password", "long enough"}, {"firstName", "  "}})
            << QByteArray("firstName");
        // firstName is absent altogether, not merely blank.
        QTest::newRow("first name missing")
            << body({{"email", "ann@example.com"}, {"password", "long enough"}}) << QByteArray("firstName");
    }

    void registrationIsValidated()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, field);
        const HttpReply reply =
            http->send("POST", "/account/api/v1/auth/register", body, {{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, 400);
        const vault::OrderedJson json = reply.json();
        QVERIFY(json["message"].is_string());
        // The errors member is an object keyed by field, each holding an array of messages; the
        // reply body is printed if the check fails.
        QVERIFY2(json["errors"][field.toStdString()][0].is_string(), reply.body.constData());
    }

    void registeringAnAddressTwiceIsRefused()
    {
        QCOMPARE(accounts::registerAccount(*http, email).status, 201);
        // The same address in capitals; the 409 shows that addresses are compared without regard
        // to case.
        const HttpReply again = accounts::registerAccount(*http, email.toUpper());
        QCOMPARE(again.status, 409);
        QCOMPARE(again.error(), QByteArray("email_taken"));
    }

    void signInNeedsAVerifiedEmail()
    {
        QCOMPARE(accounts::registerAccount(*http, email).status, 201);
        // The right password is still refused with 403 while the address is unverified.
        const HttpReply early = accounts::login(*http, email, accounts::defaultPassword, accounts::Pkce::create());
        QCOMPARE(early.status, 403);
        QCOMPARE(early.error(), QByteArray("email_not_verified"));

        const QString code = accounts::latestCode(*http, email);
        QCOMPARE(code.size(), 6);
        // Picks a wrong code that can never equal the real one: "000000", or "000001" if the real
        // code happens to be "000000".
        const HttpReply wrong =
            accounts::verifyEmail(*http, email, code == "000000" ? "000001" : "000000", accounts::Pkce::create());
        QCOMPARE(wrong.status, 400);
        QCOMPARE(wrong.error(), QByteArray("invalid_code"));
        // codeExpired false is what tells a wrong code apart from an expired one, which reports
        // true below.
        QVERIFY(wrong.json()["codeExpired"] == false);

        // The pair is kept because the authorization code returned on success must be exchanged
        // with this same verifier.
        const accounts::Pkce pkce = accounts::Pkce::create();
        const HttpReply verified = accounts::verifyEmail(*http, email, code, pkce);
        QCOMPARE(verified.status, 200);
        // A successful verification also signs the user in: it returns an authorization code, and
        // exchangeCode turns that into tokens.
        const QByteArray authorizationCode = QByteArray::fromStdString(verified.json()["code"].get<std::string>());
        QVERIFY(accounts::tokensOf(accounts::exchangeCode(*http, authorizationCode, pkce.verifier)).isValid());

        const HttpReply login = accounts::login(*http, email, accounts::defaultPassword, accounts::Pkce::create());
        QCOMPARE(login.status, 200);
        QVERIFY(login.json()["code"].is_string());
    }

    void verificationCodesExpireAndCanBeResent()
    {
        QCOMPARE(accounts::registerAccount(*http, email).status, 201);
        const QString first = accounts::latestCode(*http, email);

        // Straight after registration a resend comes too soon, so the server answers 429 and says
        // in Retry-After when to try again.
        const HttpReply tooSoon = http->post("/account/api/v1/auth/resend-code", {{"email", email.toStdString()}});
        QCOMPARE(tooSoon.status, 429);
        QVERIFY(!tooSoon.header("Retry-After").isEmpty());

        // Moves the server's clock 16 minutes, far enough that the first code is reported as
        // expired and a resend is allowed again.
        advanceClock(16 * 60);
        const HttpReply expired = accounts::verifyEmail(*http, email, first, accounts::Pkce::create());
        QCOMPARE(expired.status, 400);
        QCOMPARE(expired.error(), QByteArray("code_expired"));
        QVERIFY(expired.json()["codeExpired"] == true);

        QCOMPARE(http->post("/account/api/v1/auth/resend-code", {{"email", email.toStdString()}}).status, 200);
        const QString second = accounts::latestCode(*http, email);
        QVERIFY(!second.isEmpty());
        // A new code may equal the old one by chance, so the old one is tried only when it
        // differs.
        if (second != first) {
            QCOMPARE(accounts::verifyEmail(*http, email, first, accounts::Pkce::create()).error(),
                     QByteArray("invalid_code"));
        }
        QCOMPARE(accounts::verifyEmail(*http, email, second, accounts::Pkce::create()).status, 200);
        // Used up: the address is verified now.
        QCOMPARE(accounts::verifyEmail(*http, email, second, accounts::Pkce::create()).error(),
                 QByteArray("already_verified"));
    }

    // Five wrong codes void the real one: a sixth attempt, even with the right code, reports
    // code_expired.
    void tooManyWrongCodesBurnTheCode()
    {
        QCOMPARE(accounts::registerAccount(*http, email).status, 201);
        const QString code = accounts::latestCode(*http, email);
        const QString wrong = code == "123456" ? "654321" : "123456";
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(accounts::verifyEmail(*http, email, wrong, accounts::Pkce::create()).error(),
                     QByteArray("invalid_code"));
        }
        QCOMPARE(accounts::verifyEmail(*http, email, code, accounts::Pkce::create()).error(),
                 QByteArray("code_expired"));
    }

    // The boundary of the cap: nine wrong codes leave the right one working, ten pause
    // verification with 429.
    void wrongCodesAreCappedAcrossResends_data()
    {
        QTest::addColumn<int>("wrongCodes");
        QTest::addColumn<int>("status");
        QTest::newRow("nine wrong codes") << 9 << 200;
        QTest::newRow("ten wrong codes") << 10 << 429;
    }

    void wrongCodesAreCappedAcrossResends()
    {
        QFETCH(int, wrongCodes);
        QFETCH(int, status);
        ServerProcess fresh;
        QVERIFY2(fresh.start(), qPrintable(fresh.errorString()));
        BlockingHttp client(fresh.baseUrl());
        QCOMPARE(accounts::registerAccount(client, email).status, 201);
        // Each code allows five tries; a resend brings a new code, but not a new allowance.
        for (int tried = 0; tried < wrongCodes;) {
            const QString code = accounts::latestCode(client, email);
            // Stops at five per code or at the total; with 9 this gives 5 on the first code and 4
            // on the second, with 10 it gives 5 and 5.
            for (int i = 0; i < triesPerCode && tried < wrongCodes; ++i, ++tried) {
                QCOMPARE(accounts::verifyEmail(client, email, otherThan(code), accounts::Pkce::create()).error(),
                         QByteArray("invalid_code"));
            }
            // Resending after the last batch too means the right code is always a fresh, unguessed
            // one, so a refusal cannot come from the per-code limit.
            resend(client, email);
        }
        const QString code = accounts::latestCode(client, email);
        const HttpReply right = accounts::verifyEmail(client, email, code, accounts::Pkce::create());
        QCOMPARE(right.status, status);
        if (status == 200) {
            return;
        }
        // The answer of a paused password sign-in.
        QCOMPARE(right.error(), QByteArray("too_many_attempts"));
        // A pause answers with a positive Retry-After, an until member and no message member.
        QVERIFY(right.header("Retry-After").toInt() > 0);
        QVERIFY(right.json()["until"].is_string());
        QVERIFY(!right.json().contains("message"));

        // A new code does not lift the pause.
        resend(client, email);
        QCOMPARE(
            accounts::verifyEmail(client, email, accounts::latestCode(client, email), accounts::Pkce::create()).status,
            429);
        // An hour on the server clock ends the pause; a new code is requested because the last one
        // is now past its lifetime.
        advanceClock(client, 60 * 60);
        resend(client, email);
        QCOMPARE(
            accounts::verifyEmail(client, email, accounts::latestCode(client, email), accounts::Pkce::create()).status,
            200);
    }

    // Four accounts get five wrong codes each, all from one client address; none exceeds its own
    // per-code limit, yet a fifth account's first and correct code is paused.
    void wrongCodesAreCappedPerClientAddress()
    {
        ServerProcess fresh;
        QVERIFY2(fresh.start(), qPrintable(fresh.errorString()));
        BlockingHttp client(fresh.baseUrl());
        // Few wrong codes for each account, but many from one address.
        for (int account = 0; account < 4; ++account) {
            // Addresses of their own, apart from the personN ones handed out by init.
            const QString guessed = QStringLiteral("guessed%1@example.com").arg(account);
            QCOMPARE(accounts::registerAccount(client, guessed).status, 201);
            const QString code = accounts::latestCode(client, guessed);
            for (int i = 0; i < triesPerCode; ++i) {
                QCOMPARE(accounts::verifyEmail(client, guessed, otherThan(code), accounts::Pkce::create()).error(),
                         QByteArray("invalid_code"));
            }
        }
        QCOMPARE(accounts::registerAccount(client, email).status, 201);
        const HttpReply paused =
            accounts::verifyEmail(client, email, accounts::latestCode(client, email), accounts::Pkce::create());
        QCOMPARE(paused.status, 429);
        QCOMPARE(paused.error(), QByteArray("too_many_attempts"));

        advanceClock(client, 60 * 60);
        resend(client, email);
        QCOMPARE(
            accounts::verifyEmail(client, email, accounts::latestCode(client, email), accounts::Pkce::create()).status,
            200);
    }

    // A wrong password and an unknown address get byte-identical 401 bodies, and a resend for an
    // unknown address still answers 200, so answers never show which addresses have accounts.
    void unknownAddressesAnswerLikeWrongPasswords()
    {
        // signUp registers and verifies the account and returns its tokens; isValid checks that
        // they came back.
        QVERIFY(accounts::signUp(*http, email).isValid());
        const HttpReply wrongPassword = accounts::login(*http, email, "not the password", accounts::Pkce::create());
        const HttpReply unknown =
            accounts::login(*http, "nobody@example.com", accounts::defaultPassword, accounts::Pkce::create());
        QCOMPARE(wrongPassword.status, 401);
        QCOMPARE(unknown.status, 401);
        QCOMPARE(unknown.body, wrongPassword.body);
        QCOMPARE(unknown.error(), QByteArray("invalid_credentials"));
        QCOMPARE(http->post("/account/api/v1/auth/resend-code", {{"email", "nobody@example.com"}}).status, 200);
    }

    void repeatedFailuresPauseSignIn()
    {
        QVERIFY(accounts::signUp(*http, email).isValid());
        // Five wrong passwords, each answered 401; the sixth attempt is paused even though it
        // carries the right password.
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(
                accounts::login(*http, email, "guess number " + QString::number(i), accounts::Pkce::create()).status,
                401);
        }
        const HttpReply paused = accounts::login(*http, email, accounts::defaultPassword, accounts::Pkce::create());
        QCOMPARE(paused.status, 429);
        QCOMPARE(paused.error(), QByteArray("too_many_attempts"));
        QVERIFY(paused.header("Retry-After").toInt() > 0);

        // One second past fifteen minutes on the server clock, the right password works again.
        advanceClock(15 * 60 + 1);
        QCOMPARE(accounts::login(*http, email, accounts::defaultPassword, accounts::Pkce::create()).status, 200);
    }

    void passwordResetReplacesThePasswordAndEndsSessions()
    {
        const accounts::Tokens tokens = accounts::signUp(*http, email);
        QVERIFY(tokens.isValid());
        QCOMPARE(http->post("/account/api/v1/auth/forgot-password", {{"email", email.toStdString()}}).status, 200);
        // With the "password-reset" kind, latestCode returns the reset token rather than a
        // verification code.
        const QString token = accounts::latestCode(*http, email, QStringLiteral("password-reset"));
        QVERIFY(!token.isEmpty());

        // A password refused as too short does not use up the token: the same token succeeds
        // straight after.
        const HttpReply tooShort =
            http->post("/account/api/v1/auth/reset-password", {{"token", token.toStdString()}, {"password", "short"}});
        QCOMPARE(tooShort.status, 400);
        const HttpReply reset = http->post("/account/api/v1/auth/reset-password",
                                           {{"token", token.toStdString()}, {"password", "a brand new password"}});
        QCOMPARE(reset.status, 200);
        // The token is single-use: after one successful reset it reports invalid_token.
        QCOMPARE(http->post("/account/api/v1/auth/reset-password",
                            {{"token", token.toStdString()}, {"password", "yet another password"}})
                     .error(),
                 QByteArray("invalid_token"));

        // The old password stops working, the new one works, and the refresh token issued before
        // the reset is refused, so earlier sessions end.
        QCOMPARE(accounts::login(*http, email, accounts::defaultPassword, accounts::Pkce::create()).status, 401);
        QCOMPARE(accounts::login(*http, email, "a brand new password", accounts::Pkce::create()).status, 200);
        QCOMPARE(accounts::refresh(*http, tokens.refresh).error(), QByteArray("invalid_grant"));
    }

    // Each row replaces one member of an otherwise valid login body with a bad value and names the
    // error the server must return.
    void signInRequestsAreChecked_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expectedError");
        QTest::newRow("unknown client") << QByteArray("clientId") << QByteArray("someone-else")
                                        << QByteArray("invalid_client");
        QTest::newRow("unregistered redirect")
            << QByteArray("redirectUri") << QByteArray("https://evil.example/cb") << QByteArray("invalid_redirect_uri");
        QTest::newRow("plain challenge method")
            << QByteArray("codeChallengeMethod") << QByteArray("plain") << QByteArray("invalid_request");
        // "abc" cannot be an S256 digest, which is 43 base64url characters.
        QTest::newRow("challenge not a digest")
            << QByteArray("codeChallenge") << QByteArray("abc") << QByteArray("invalid_request");
        // One unknown value in the scope list is enough for invalid_scope.
        QTest::newRow("unknown scope") << QByteArray("scope") << QByteArray("openid admin")
                                       << QByteArray("invalid_scope");
    }

    void signInRequestsAreChecked()
    {
        QFETCH(QByteArray, member);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expectedError);
        QVERIFY(accounts::signUp(*http, email).isValid());
        vault::OrderedJson body = loginBody(email);
        // Overwrites just the one member; every other member stays as loginBody built it.
        body[member.toStdString()] = value.toStdString();
        const HttpReply reply = http->post("/account/api/v1/auth/login", body);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.error(), expectedError);
    }

    void clientIdHeaderMustMatch()
    {
        QVERIFY(accounts::signUp(*http, email).isValid());
        // The body's clientId is valid, but an X-Client-Id header that disagrees with it gets
        // invalid_client.
        const HttpReply reply = http->post("/account/api/v1/auth/login", loginBody(email), {{"X-Client-Id", "other"}});
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.error(), QByteArray("invalid_client"));
    }

private:
    // The number of wrong tries a single code allows, as tooManyWrongCodesBurnTheCode shows.
    static constexpr int triesPerCode = 5;

    // A code guaranteed to differ from the real one, whatever the real one is.
    static QString otherThan(const QString& code) { return code == "000000" ? "000001" : "000000"; }

    void advanceClock(int seconds) { advanceClock(*http, seconds); }

    // The tests never sleep: they move the server's own clock through its control endpoint.
    static void advanceClock(BlockingHttp& client, int seconds)
    {
        QCOMPARE(client.post("/_control/clock", {{"advanceSeconds", seconds}}).status, 200);
    }

    // Waits out the resend interval on the server's clock and asks for a new code.
    static void resend(BlockingHttp& client, const QString& address)
    {
        // 31 seconds is enough for a resend to be accepted; each call adds to the clock, so two
        // resends move it 62 seconds.
        advanceClock(client, 31);
        QCOMPARE(client.post("/account/api/v1/auth/resend-code", {{"email", address.toStdString()}}).status, 200);
    }

    ServerProcess server;
    std::unique_ptr<BlockingHttp> http;
    QString email;
    int accountNumber = 0;
};

QTEST_GUILESS_MAIN(TestServerAccounts)
#include "tst_server_accounts.moc"
