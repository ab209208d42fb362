// The second sign-in step: authenticator codes (each accepted once), recovery codes, the
// challenge's lifetime, the lock after repeated wrong codes, and PKCE across both steps.
#include "client/items/totp.h"
#include "support/server_accounts.h"
#include "support/server_process.h"

#include <QDateTime>
#include <QTest>

using namespace qh::test;
namespace accounts = qh::test::server_accounts;
namespace vault = qh::vault;

// Each test signs up a fresh account in init and turns on authenticator codes through the control
// endpoint, so used codes, locks and challenges never carry over; the server and its control clock
// stay the same for all tests.
class TestServerTwoFactor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }

    void init()
    {
        http = std::make_unique<BlockingHttp>(server.baseUrl());
        email = QStringLiteral("second%1@example.com").arg(++accountNumber);
        QVERIFY(accounts::signUp(*http, email).isValid());
        const HttpReply enabled = http->post("/_control/totp", {{"email", email.toStdString()}});
        QCOMPARE(enabled.status, 200);
        secret = enabled.json()["secret"].get<std::string>();
        recoveryCodes = enabled.json()["recoveryCodes"];
        // The control endpoint returns the shared secret and ten recovery codes; both are kept for
        // the test that follows.
        QCOMPARE(recoveryCodes.size(), 10u);
    }

    void authenticatorCodeFinishesSignIn()
    {
        const QByteArray challenge = startSignIn();
        QVERIFY(!challenge.isEmpty());
        // A wrong code leaves the challenge open: the right code is still accepted on it
        // afterwards.
        const HttpReply wrong = secondStep(challenge, wrongCode(), accounts::Pkce::create());
        QCOMPARE(wrong.status, 401);
        QCOMPARE(wrong.error(), QByteArray("invalid_two_factor_code"));

        const accounts::Pkce pkce = accounts::Pkce::create();
        const HttpReply right = secondStep(challenge, currentCode(), pkce);
        QCOMPARE(right.status, 200);
        const QByteArray code = QByteArray::fromStdString(right.json()["code"].get<std::string>());
        // The code from the second step is exchanged with the verifier of the PKCE pair sent in
        // that step.
        QVERIFY(accounts::tokensOf(accounts::exchangeCode(*http, code, pkce.verifier)).isValid());

        // The challenge is used up with the sign-in.
        QCOMPARE(secondStep(challenge, currentCode(), accounts::Pkce::create()).error(),
                 QByteArray("challenge_expired"));
    }

    // The login starts with one PKCE pair and the second step sends another; the code must then
    // refuse the first verifier, so only the challenge sent in the second step binds it.
    void theCodeIsBoundToTheSecondStepsChallenge()
    {
        const accounts::Pkce first = accounts::Pkce::create();
        const HttpReply login = accounts::login(*http, email, accounts::defaultPassword, first);
        const QByteArray challenge = QByteArray::fromStdString(login.json()["challenge"].get<std::string>());
        const accounts::Pkce second = accounts::Pkce::create();
        const HttpReply right = secondStep(challenge, currentCode(), second);
        QCOMPARE(right.status, 200);
        const QByteArray code = QByteArray::fromStdString(right.json()["code"].get<std::string>());
        QCOMPARE(accounts::exchangeCode(*http, code, first.verifier).error(), QByteArray("invalid_grant"));
    }

    void anAuthenticatorCodeWorksOnce()
    {
        // The same code string is sent to two separate challenges; the second must be refused as
        // already used.
        const QString code = currentCode();
        QCOMPARE(secondStep(startSignIn(), code, accounts::Pkce::create()).status, 200);
        QCOMPARE(secondStep(startSignIn(), code, accounts::Pkce::create()).error(),
                 QByteArray("invalid_two_factor_code"));
    }

    void recoveryCodesWorkOnce()
    {
        const QString recovery = QString::fromStdString(recoveryCodes[3].get<std::string>());
        // The upper-cased recovery code is accepted, and the original spelling is then refused, so
        // case does not matter and the code counts as used.
        QCOMPARE(secondStep(startSignIn(), recovery.toUpper(), accounts::Pkce::create()).status, 200);
        QCOMPARE(secondStep(startSignIn(), recovery, accounts::Pkce::create()).error(),
                 QByteArray("invalid_two_factor_code"));
    }

    void challengesExpire_data()
    {
        QTest::addColumn<int>("waitSeconds");
        QTest::addColumn<bool>("accepted");
        // 240 seconds lies inside the five-minute lifetime, 301 seconds one second past it.
        QTest::newRow("within five minutes") << 4 * 60 << true;
        QTest::newRow("after five minutes") << 5 * 60 + 1 << false;
    }

    void challengesExpire()
    {
        QFETCH(int, waitSeconds);
        QFETCH(bool, accepted);
        const QByteArray challenge = startSignIn();
        // The server's control clock is moved instead of sleeping, and currentCode follows it.
        advanceClock(waitSeconds);
        const HttpReply reply = secondStep(challenge, currentCode(), accounts::Pkce::create());
        if (accepted) {
            QCOMPARE(reply.status, 200);
        } else {
            QCOMPARE(reply.status, 400);
            QCOMPARE(reply.error(), QByteArray("challenge_expired"));
        }
    }

    // Four wrong codes get 401 and the fifth locks with 429; the lock then refuses the right code
    // and a fresh password login, and lifts once the clock passes 15 minutes and a second.
    void repeatedWrongCodesLockTheSecondStep()
    {
        const QByteArray challenge = startSignIn();
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(secondStep(challenge, wrongCode(), accounts::Pkce::create()).status, 401);
        }
        const HttpReply locked = secondStep(challenge, wrongCode(), accounts::Pkce::create());
        QCOMPARE(locked.status, 429);
        QCOMPARE(locked.error(), QByteArray("two_factor_locked"));
        QCOMPARE(secondStep(challenge, currentCode(), accounts::Pkce::create()).error(),
                 QByteArray("two_factor_locked"));
        QCOMPARE(accounts::login(*http, email, accounts::defaultPassword, accounts::Pkce::create()).error(),
                 QByteArray("two_factor_locked"));

        advanceClock(15 * 60 + 1);
        QCOMPARE(secondStep(startSignIn(), currentCode(), accounts::Pkce::create()).status, 200);
    }

private:
    // Returns the challenge of a password login that stops for the second step, or an empty array
    // for any other reply, which the callers check or let the second step refuse.
    QByteArray startSignIn()
    {
        const HttpReply login = accounts::login(*http, email, accounts::defaultPassword, accounts::Pkce::create());
        if (login.status != 401 || login.error() != "two_factor_required" || !login.json()["challenge"].is_string()) {
            return {};
        }
        return QByteArray::fromStdString(login.json()["challenge"].get<std::string>());
    }

    HttpReply secondStep(const QByteArray& challenge, const QString& code, const accounts::Pkce& pkce)
    {
        // Every second step sends the given PKCE challenge with method S256, and the code it
        // returns is bound to it.
        return http->post("/account/api/v1/auth/login/two-factor", {{"challenge", challenge.toStdString()},
                                                                    {"code", code.toStdString()},
                                                                    {"codeChallenge", pkce.challenge.toStdString()},
                                                                    {"codeChallengeMethod", "S256"}});
    }

    // The code of the server's current time step, which the control clock may have moved.
    QString currentCode()
    {
        // Advancing by zero seconds reads the server's time without moving it, so the code matches
        // the server's time step and not this machine's.
        const HttpReply now = http->post("/_control/clock", {{"advanceSeconds", 0}});
        const QDateTime serverNow =
            QDateTime::fromString(QString::fromStdString(now.json()["now"].get<std::string>()), Qt::ISODateWithMs);
        qh::client::TotpParams params;
        params.secret = secret;
        return QString::fromStdString(qh::client::totpCode(params, serverNow.toSecsSinceEpoch()));
    }

    QString wrongCode()
    {
        const QString right = currentCode();
        // Any code but the current one is wrong: 000000 is used unless it happens to be current,
        // then 111111.
        return right == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    }

    void advanceClock(int seconds)
    {
        QCOMPARE(http->post("/_control/clock", {{"advanceSeconds", seconds}}).status, 200);
    }

    ServerProcess server;
    std::unique_ptr<BlockingHttp> http;
    QString email;
    std::string secret;
    // The ten recovery codes from the control endpoint, as a JSON array.
    vault::OrderedJson recoveryCodes;
    int accountNumber = 0;
};

QTEST_GUILESS_MAIN(TestServerTwoFactor)
#include "tst_server_two_factor.moc"
