/*
 * Drives TarnwickAccount against a ScriptedTransport that records each request and is answered by
 * hand. Each test calls an account method, inspects the request it sent, then calls answer with a
 * status and body and checks what reached the callback. A fresh transport and account are built
 * before every test, so no request carries over from one test to the next. The tests pin the
 * request shape (URL, client-id header, JSON key order, trimming), the mapping from status and
 * error body to a user-facing sentence, the wiping of password bytes once a request ends, and the
 * PKCE helpers.
 */
#include "client/access/pkce.h"
#include "client/access/tarnwick_account.h"
#include "crypto/initialize.h"
#include "support/scripted_transport.h"
#include "vault/json_text.h"

#include <QCryptographicHash>
#include <QTest>

using namespace qh::client;
using qh::test::ScriptedTransport;

class TestTarnwickAccount : public QObject
{
    Q_OBJECT

private:
    ScriptedTransport transport;
    std::unique_ptr<TarnwickAccount> account;

    // Lists the top-level keys of a JSON body in the order items() yields them; QStringList
    // comparison is order-sensitive, so every test that compares this list also pins the key
    // order.
    static QStringList keysOf(const QByteArray& body)
    {
        QStringList keys;
        const auto object = qh::vault::parseJson(body.toStdString());
        for (const auto& [key, value] : object.items()) {
            keys << QString::fromStdString(key);
        }
        return keys;
    }

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init()
    {
        // Assigned rather than recreated, so the transport stays the same object that the account
        // built next is handed, while every request and answer scripted by the previous test is
        // dropped.
        transport = ScriptedTransport();
        account = std::make_unique<TarnwickAccount>(transport, QStringLiteral("https://id.test/account"),
                                                    QStringLiteral("quillhaven-desktop"),
                                                    QStringLiteral("app.tarnwick.passwords.desktop://auth/callback"),
                                                    QStringLiteral("openid email profile offline_access"));
    }

    // Each row is one branch of errorFor: a known error code's own sentence beats the server's
    // message, an unknown code falls back to message, a validation map yields its first text, and
    // 429, other 4xx and 5xx get fixed sentences whatever the body, even an empty one or one that
    // is not JSON.
    void errorSentences_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("table wins over message")
            << 401 << QByteArray(R"({"error":"invalid_credentials","message":"nope"})")
            << "Incorrect email or Tarnwick account password.";
        QTest::newRow("quoted button name") << 400 << QByteArray(R"({"error":"code_expired"})")
                                            << "That code has expired. Click \"Resend code\" to get a new one.";
        QTest::newRow("unknown code uses message")
            << 400 << QByteArray(R"({"error":"weird","message":"Odd."})") << "Odd.";
        QTest::newRow("validation errors")
            << 400 << QByteArray(R"({"errors":{"password":["Too short."]}})") << "Too short.";
        QTest::newRow("rate limited") << 429 << QByteArray()
                                      << "Too many attempts. Please wait a few minutes and try again.";
        QTest::newRow("client error") << 404 << QByteArray("not json") << "Something went wrong. Please try again.";
        QTest::newRow("server down") << 503 << QByteArray()
                                     << "Sign-in is unavailable right now. Please try again shortly.";
    }

    void errorSentences()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(TarnwickAccount::errorFor(status, body).message, message);
    }

    // The email is padded with spaces and so is the password: the body must carry the trimmed
    // email but the password exactly as typed.
    void loginSendsPkceAndRedeemsTheCode()
    {
        std::optional<AuthorizationCode> code;
        account->login(QStringLiteral("  ann@example.com "), QStringLiteral(" secret "),
                       [&code](std::optional<AuthorizationCode> c, AccountError) { code = c; });
        const HttpRequest& request = transport.sent.back();
        QCOMPARE(request.url, QStringLiteral("https://id.test/account/api/v1/auth/login"));
        QCOMPARE(ScriptedTransport::header(request, "X-Client-Id"), QByteArray("quillhaven-desktop"));
        // Order matters here: the client and PKCE fields come first, then the credentials.
        QCOMPARE(keysOf(request.body), QStringList({"clientId", "redirectUri", "scope", "codeChallenge",
                                                    "codeChallengeMethod", "email", "password"}));
        const auto body = qh::vault::parseJson(request.body.toStdString());
        QCOMPARE(body["email"].get<std::string>(), std::string("ann@example.com"));
        QCOMPARE(body["password"].get<std::string>(), std::string(" secret "));
        QCOMPARE(body["codeChallengeMethod"].get<std::string>(), std::string("S256"));

        // The callback runs only when the scripted answer arrives, so the code is checked after
        // answer.
        transport.answer(200, R"({"code":"auth-code"})");
        QVERIFY(code.has_value());
        QCOMPARE(code->code, QStringLiteral("auth-code"));
        // Ties the returned verifier to the request: hashing the verifier handed back with
        // auth-code must give the challenge that went out in the login body.
        QCOMPARE(challengeFor(code->verifier), QString::fromStdString(body["codeChallenge"].get<std::string>()));
    }

    // The account password sits in the request body; once the request is over, however it ended,
    // the bytes the transport was handed read as zeros.
    void passwordBodyIsZeroedOnceOver_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<int>("status"); // -1: the transport drops the request unanswered
        QTest::newRow("signed in") << false << 200;
        QTest::newRow("wrong password") << false << 401;
        QTest::newRow("no connection") << false << 0;
        QTest::newRow("dropped unanswered") << false << -1;
        QTest::newRow("registered") << true << 204;
    }

    void passwordBodyIsZeroedOnceOver()
    {
        QFETCH(bool, registering);
        QFETCH(int, status);
        const QString password = QStringLiteral("account-password-in-the-body");
        if (registering) {
            account->registerAccount(QStringLiteral("a@b.c"), password, QStringLiteral("Ann"), QString(),
                                     [](std::optional<AccountError>) {});
        } else {
            account->login(QStringLiteral("a@b.c"), password, [](std::optional<AuthorizationCode>, AccountError) {});
        }
        // QByteArray copies share their data, so this copy sees any in-place wiping of the buffer
        // the transport holds; a deep copy would still hold the password and the final check would
        // fail.
        const QByteArray handed = transport.pending.back().request.body; // shares the transport's bytes
        // Confirms the password really is in the body first, so the all-zero check below cannot
        // pass on a body that never held it.
        QVERIFY(handed.contains(password.toUtf8()));
        if (status < 0) {
            // Clearing the pending list destroys the request without any answer, so this row
            // expects the wipe to happen with no answer ever delivered.
            transport.pending.clear();
        } else {
            // Only a 200 login needs a code in its body; other statuses answer with an empty body.
            transport.answer(status, status == 200 ? QByteArray(R"({"code":"c"})") : QByteArray());
        }
        QCOMPARE(handed, QByteArray(handed.size(), '\0'));
    }

    void twoFactorChallengeIsReported()
    {
        AccountError error;
        account->login(QStringLiteral("a@b.c"), QStringLiteral("p"),
                       [&error](std::optional<AuthorizationCode>, AccountError e) { error = e; });
        // A 401 with two_factor_required is still an error, but it carries the challenge id for
        // the next step and gets its own table sentence.
        transport.answer(401, R"({"error":"two_factor_required","challenge":"ch-1"})");
        QCOMPARE(error.code, QStringLiteral("two_factor_required"));
        QCOMPARE(error.challenge, QStringLiteral("ch-1"));
        QCOMPARE(error.message, QStringLiteral("Enter the code from your authenticator app."));
    }

    void successWithoutCodeFails()
    {
        AccountError error;
        // Starts true so the check below also fails if the callback never runs.
        bool gotCode = true;
        account->verifyEmail(QStringLiteral("a@b.c"), QStringLiteral("123456"),
                             [&](std::optional<AuthorizationCode> c, AccountError e) {
                                 gotCode = c.has_value();
                                 error = e;
                             });
        // A 200 whose code is an empty string counts as failure, not as a code, and is reported
        // with the generic sign-in sentence.
        transport.answer(200, R"({"code":""})");
        QVERIFY(!gotCode);
        QCOMPARE(error.message, QStringLiteral("Tarnwick sign-in failed. Please try again."));
    }

    void expiredCodeFlag()
    {
        AccountError error;
        account->verifyEmail(QStringLiteral("a@b.c"), QStringLiteral("1"),
                             [&error](std::optional<AuthorizationCode>, AccountError e) { error = e; });
        // codeExpired is read from the body as a flag of its own, here alongside an invalid_code
        // error.
        transport.answer(400, R"({"error":"invalid_code","codeExpired":true})");
        QVERIFY(error.codeExpired);
    }

    void registerOmitsAnEmptyLastName()
    {
        // Seeded with an error so that the nullopt expected after the 204 proves both that the
        // callback ran and that success is reported as no error.
        std::optional<AccountError> outcome = AccountError{};
        account->registerAccount(QStringLiteral("a@b.c"), QStringLiteral("pw"), QStringLiteral(" Ann "),
                                 QStringLiteral("  "), [&outcome](std::optional<AccountError> e) { outcome = e; });
        // A last name of only spaces counts as empty, so no lastName key is sent at all.
        QCOMPARE(keysOf(transport.sent.back().body), QStringList({"email", "password", "firstName"}));
        transport.answer(204);
        QVERIFY(!outcome.has_value());
    }

    void noConnection()
    {
        std::optional<AccountError> outcome;
        account->resendCode(QStringLiteral("a@b.c"), [&outcome](std::optional<AccountError> e) { outcome = e; });
        // Status 0 is how the scripted transport reports that no connection was made.
        transport.answer(0);
        QCOMPARE(outcome->message, QStringLiteral("Can't reach Tarnwick. Check your connection and try again."));
    }

    // RFC 7636, appendix B.
    void pkceKnownAnswerAndFreshVerifiers()
    {
        QCOMPARE(challengeFor(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        const QString a = newVerifier();
        // 43 characters is what 32 bytes become in unpadded base64url: 32 × 4 / 3 = 42.67, rounded
        // up.
        QCOMPARE(a.size(), 43);
        // Two calls must differ, so each verifier is drawn fresh.
        QVERIFY(a != newVerifier());
        // No padding, and neither of the two standard-base64 symbols that the URL-safe alphabet
        // replaces.
        QVERIFY(!a.contains(QLatin1Char('=')) && !a.contains(QLatin1Char('+')) && !a.contains(QLatin1Char('/')));
    }
};

QTEST_GUILESS_MAIN(TestTarnwickAccount)
#include "tst_tarnwick_account.moc"
