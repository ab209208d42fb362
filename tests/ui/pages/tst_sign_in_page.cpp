// The sign-in page against the stand-in server: every flow a user can take before the vault.
#include "client/items/totp.h"
#include "crypto/initialize.h"
#include "support/controller_fixture.h"
#include "support/page_testing.h"
#include "support/server_process.h"
#include "ui/pages/sign_in_page.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTest>

#include <memory>

using qh::client::Phase;
using qh::test::BlockingHttp;
using qh::test::click;
using qh::test::Device;
using qh::test::must;
using qh::test::Running;
using qh::test::ServerProcess;
using qh::test::slowMs;
using qh::test::textOf;
using qh::test::type;
using qh::ui::SignInPage;
namespace accounts = qh::test::server_accounts;

namespace {

// The password the control helpers give every account they create, so signing in with it is
// expected to succeed.
const QString accountPassword = accounts::defaultPassword;

} // namespace

class TestSignInPage : public QObject
{
    Q_OBJECT

private:
    // The server and control client last for the whole run. The device, app and page are rebuilt
    // for every test, and cleanup resets the page, then the app, then the device.
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<BlockingHttp> control;
    std::unique_ptr<Device> device;
    std::unique_ptr<Running> app;
    std::unique_ptr<SignInPage> page;
    // The server keeps its accounts between tests, so this counter gives each test an address that
    // has not been used.
    int accountNumber = 0;
    // Read by the clock lambda given to the page in resendWaitsUntilTheServiceWouldSend, so
    // assigning it moves the page's time without waiting.
    QDateTime now; // what the page's clock reads, for the tests that set it

    // Each call increments the counter first, so numbering starts at 1.
    QString newEmail() { return QStringLiteral("page%1@example.com").arg(++accountNumber); }

    bool idle() const { return !page->busy(); }
    QString error() const { return textOf(*page, "signInError"); }
    QString info() const { return textOf(*page, "signInInfo"); }
    QString title() const { return textOf(*page, "signInTitle"); }
    // Reads the mailbox for an address through the control endpoint and counts the messages whose
    // kind equals the given string.
    int mailCount(const QString& email, const char* kind)
    {
        const auto body = control->get(QStringLiteral("/_control/mailbox?email=") + email).json();
        int count = 0;
        for (const auto& message : body["messages"]) {
            count += message["kind"] == kind ? 1 : 0;
        }
        return count;
    }

    // Pressing Enter in the password field is what submits the form here.
    void signInOnPage(const QString& email, const QString& password)
    {
        type(*page, "accountEmail", email);
        type(*page, "accountPassword", password);
        QTest::keyClick(must<QLineEdit>(*page, "accountPassword"), Qt::Key_Return);
    }

    // An account with two-step sign-in on; returns the authenticator secret and fills the recovery codes.
    std::string twoStepAccount(const QString& email, std::vector<QString>& recoveryCodes)
    {
        if (!accounts::signUp(*control, email).isValid()) {
            return {};
        }
        const auto enabled = control->post(QStringLiteral("/_control/totp"), {{"email", email.toStdString()}}).json();
        for (const auto& code : enabled["recoveryCodes"]) {
            recoveryCodes.push_back(QString::fromStdString(code.get<std::string>()));
        }
        return enabled["secret"].get<std::string>();
    }

    // The authenticator code of the server's current time step, which the control clock may have moved.
    QString currentCode(const std::string& secret)
    {
        // Advancing by 0 seconds reads the server clock without moving it. The code then matches
        // the server's time step even after a test has pushed that clock forward.
        const auto now = control->post(QStringLiteral("/_control/clock"), {{"advanceSeconds", 0}}).json();
        const QDateTime serverNow =
            QDateTime::fromString(QString::fromStdString(now["now"].get<std::string>()), Qt::ISODateWithMs);
        // Only the secret is set, so the remaining parameters keep their defaults.
        qh::client::TotpParams params;
        params.secret = secret;
        return QString::fromStdString(qh::client::totpCode(params, serverNow.toSecsSinceEpoch()));
    }

    // Uses QCOMPARE and QVERIFY, so it must be called from a test function, where a failure
    // returns early.
    void reachTwoStep(const QString& email)
    {
        signInOnPage(email, accountPassword);
        QTRY_COMPARE_WITH_TIMEOUT(page->mode(), int(SignInPage::TwoStep), slowMs);
        QCOMPARE(title(), QStringLiteral("Enter your code"));
        QVERIFY(idle());
    }

private slots:
    void initTestCase()
    {
        // The tests act on a form right after it appears, faster than a person could.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
        qh::crypto::ensureInitialized();
        server = std::make_unique<ServerProcess>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        control = std::make_unique<BlockingHttp>(server->baseUrl());
    }

    // Every test starts on the sign-in form of a new app with an empty device, against the shared
    // server.
    void init()
    {
        device = std::make_unique<Device>();
        app = std::make_unique<Running>(*device, server->baseUrl());
        app->controller->start();
        page = std::make_unique<SignInPage>(*app->controller);
        page->enter();
        page->resize(880, 600);
        page->show();
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
    }

    void cleanup()
    {
        page.reset();
        app.reset();
        device.reset();
        // Resets any delay a test set on the server. Without it, a later test's sign-in would be
        // slowed.
        control->post(QStringLiteral("/_control/latency"), {{"milliseconds", 0}});
    }

    void newAccountIsVerifiedAndSignedIn()
    {
        const QString email = newEmail();
        // The email typed on the sign-in form is carried into the create form, as the check on
        // newEmail shows.
        type(*page, "accountEmail", email);
        click(*page, "showCreate");
        QCOMPARE(page->mode(), int(SignInPage::CreateAccount));
        QCOMPARE(title(), QStringLiteral("Create your Tarnwick account"));
        QCOMPARE(must<QLineEdit>(*page, "newEmail")->text(), email);

        type(*page, "firstName", QStringLiteral("Robin"));
        type(*page, "newAccountPassword", accountPassword);
        type(*page, "confirmAccountPassword", accountPassword);
        // Enter in the last field submits the new-account form.
        QTest::keyClick(must<QLineEdit>(*page, "confirmAccountPassword"), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->mode(), int(SignInPage::VerifyEmail), slowMs);
        QCOMPARE(title(), QStringLiteral("Check your email"));
        QCOMPARE(textOf(*page, "signInSubtitle"),
                 QStringLiteral("Enter the 6-digit code we sent to %1. It expires in 15 minutes.").arg(email));
        QVERIFY(info().isEmpty()); // the subtitle says it; once is enough

        // The code is read from the server's mailbox for that address.
        type(*page, "verifyCode", accounts::latestCode(*control, email));
        click(*page, "verifyEmail");
        // The button shows its busy label as soon as it is clicked.
        QCOMPARE(textOf(*page, "verifyEmail"), QStringLiteral("Verifying…"));
        QTRY_COMPARE_WITH_TIMEOUT(app->phase(), Phase::NeedsSetup, slowMs);
        QVERIFY(idle());
        QCOMPARE(textOf(*page, "verifyEmail"), QStringLiteral("Verify && continue")); // shows one ampersand
        QCOMPARE(app->controller->displayEmail(), email);
    }

    void createAccountRefusesBadInput_data()
    {
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("fault"); // the field that gets the keyboard, its text selected

        const QString good = accountPassword;
        // A first name of only spaces counts as empty.
        QTest::newRow("no first name") << "  "
                                       << "a@example.com" << good << good << "Enter your first name."
                                       << "firstName";
        QTest::newRow("no at sign") << "Robin"
                                    << "robin.example.com" << good << good << "Enter a valid email address."
                                    << "newEmail";
        QTest::newRow("seven characters") << "Robin"
                                          << "a@example.com"
                                          << "1234567"
                                          << "1234567"
                                          << "Use a password with at least 8 characters."
                                          << "newAccountPassword";
        QTest::newRow("confirmation differs") << "Robin"
                                              << "a@example.com" << good << good + "!"
                                              << "The passwords don't match."
                                              << "confirmAccountPassword";
        // This is the only row that needs the server. The other rows fail before anything is sent.
        QTest::newRow("address taken (the service says)")
            << "Robin"
            << "taken@example.com" << good << good << "An account with this email already exists. Sign in instead."
            << "newEmail";
    }

    void createAccountRefusesBadInput()
    {
        QFETCH(QString, firstName);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, message);
        QFETCH(QString, fault);

        // Runs for every row, and its result is not checked.
        accounts::registerAccount(*control, QStringLiteral("taken@example.com"));
        page->setMode(SignInPage::CreateAccount);
        type(*page, "firstName", firstName);
        type(*page, "newEmail", email);
        type(*page, "newAccountPassword", password);
        type(*page, "confirmAccountPassword", confirmation);
        click(*page, "createAccount");
        // QTRY because the taken-address row gets its message only after the service answers.
        QTRY_COMPARE_WITH_TIMEOUT(error(), message, slowMs);
        QVERIFY(idle());
        QCOMPARE(page->mode(), int(SignInPage::CreateAccount));
        // What the user typed stays for the correction, and the keyboard is at the field to correct.
        QCOMPARE(must<QLineEdit>(*page, "newAccountPassword")->text(), password);
        auto* faulty = must<QLineEdit>(*page, qPrintable(fault));
        QVERIFY(faulty->hasFocus());
        // The faulty field has focus with all its text selected, so typing replaces it.
        QCOMPARE(faulty->selectionLength(), faulty->text().size());

        // The error stays only until that input changes.
        QTest::keyClick(faulty, Qt::Key_End);
        QTest::keyClicks(faulty, QStringLiteral("x"));
        QVERIFY(error().isEmpty());
    }

    void signInRefusals_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // An empty password is refused on the page itself, without a request.
        QTest::newRow("nothing typed") << ""
                                       << "Enter your email and Tarnwick account password.";
        QTest::newRow("wrong password") << "not the password"
                                        << "Incorrect email or Tarnwick account password.";
    }

    void signInRefusals()
    {
        QFETCH(QString, password);
        QFETCH(QString, message);

        const QString email = newEmail();
        QVERIFY(accounts::signUp(*control, email).isValid());
        signInOnPage(email, password);
        QTRY_COMPARE_WITH_TIMEOUT(error(), message, slowMs);
        QVERIFY(idle());
        QCOMPARE(page->mode(), int(SignInPage::SignIn));
        QCOMPARE(must<QLineEdit>(*page, "accountEmail")->text(), email);
        // The focus check only applies when a request went out and the form was disabled while it
        // ran.
        if (!password.isEmpty()) {
            // The form was disabled while the service answered; the keyboard is back for a retry.
            QVERIFY(must<QLineEdit>(*page, "accountPassword")->hasFocus());
        }
        QCOMPARE(app->phase(), Phase::SignedOut);
    }

    void busySignInShowsItsProgress()
    {
        const QString email = newEmail();
        QVERIFY(accounts::signUp(*control, email).isValid());
        // A 1500 ms delay only on the login path keeps the page busy long enough to inspect its
        // busy state.
        control->post(QStringLiteral("/_control/latency"),
                      {{"milliseconds", 1500}, {"pathPrefix", "/account/api/v1/auth/login"}});
        signInOnPage(email, accountPassword);
        QVERIFY(page->busy());
        QCOMPARE(textOf(*page, "signIn"), QStringLiteral("Signing in…"));
        QVERIFY(!must<QStackedWidget>(*page, "signInModes")->isEnabled());
        // Only the sign-in button shows progress. The create button keeps its label.
        QCOMPARE(textOf(*page, "createAccount"), QStringLiteral("Create account"));

        // Something moves while the service thinks, and the wait can be given up.
        QVERIFY(must<QProgressBar>(*page, "signInActivity")->isVisible());
        QVERIFY(must<QPushButton>(*page, "cancelRequest")->isVisible());

        QTRY_VERIFY_WITH_TIMEOUT(idle(), slowMs);
        QCOMPARE(textOf(*page, "signIn"), QStringLiteral("Sign in"));
        QVERIFY(must<QStackedWidget>(*page, "signInModes")->isEnabled());
        QVERIFY(!must<QPushButton>(*page, "cancelRequest")->isVisible());
        // After a successful sign-in, the password field is emptied.
        QVERIFY(must<QLineEdit>(*page, "accountPassword")->text().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(app->phase(), Phase::NeedsSetup, slowMs);
    }

    void unverifiedAccountIsAskedForTheCode()
    {
        const QString email = newEmail();
        QCOMPARE(accounts::registerAccount(*control, email).status, 201);
        signInOnPage(email, accountPassword);
        QTRY_COMPARE_WITH_TIMEOUT(page->mode(), int(SignInPage::VerifyEmail), slowMs);
        QVERIFY(info().isEmpty()); // the subtitle asks for the code
        QVERIFY(error().isEmpty());

        // The service sends a new code a minute after the last one at the earliest.
        control->post(QStringLiteral("/_control/clock"), {{"advanceSeconds", 61}});
        click(*page, "resendCode");
        QTRY_VERIFY_WITH_TIMEOUT(idle(), slowMs);
        QCOMPARE(error(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(info(), QStringLiteral("We've sent a new code to %1.").arg(email), slowMs);
        // Two messages: one sent at registration and one from the resend.
        QCOMPARE(mailCount(email, "verify-email"), 2);

        // Five digits are refused on the page, so the message appears without waiting.
        type(*page, "verifyCode", QStringLiteral("12345"));
        click(*page, "verifyEmail");
        QCOMPARE(error(), QStringLiteral("Enter the 6-digit code from the email."));

        type(*page, "verifyCode", accounts::latestCode(*control, email));
        QTest::keyClick(must<QLineEdit>(*page, "verifyCode"), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(app->phase(), Phase::NeedsSetup, slowMs);
    }

    void wrongVerificationCodeIsShown()
    {
        const QString email = newEmail();
        QCOMPARE(accounts::registerAccount(*control, email).status, 201);
        signInOnPage(email, accountPassword);
        QTRY_COMPARE_WITH_TIMEOUT(page->mode(), int(SignInPage::VerifyEmail), slowMs);
        const QString right = accounts::latestCode(*control, email);
        // The typed code is chosen so it can never equal the right one.
        type(*page, "verifyCode",
             right == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000"));
        click(*page, "verifyEmail");
        QTRY_COMPARE_WITH_TIMEOUT(
            error(), QStringLiteral("That code isn't right. Check the email we sent and try again."), slowMs);
        QCOMPARE(page->mode(), int(SignInPage::VerifyEmail));
        QCOMPARE(app->phase(), Phase::SignedOut);
    }

    void verificationCodeTakesSixDigitsOnly()
    {
        page->setMode(SignInPage::VerifyEmail);
        // Everything but digits is dropped and input stops at six digits: "12a3-4567 89" yields 1
        // 2 3 4 5 6 7 8 9, and the first six are kept.
        QTest::keyClicks(must<QLineEdit>(*page, "verifyCode"), QStringLiteral("12a3-4567 89"));
        QCOMPARE(must<QLineEdit>(*page, "verifyCode")->text(), QStringLiteral("123456"));
    }

    void twoStepSignIn_data()
    {
        QTest::addColumn<bool>("recovery");
        QTest::newRow("authenticator code") << false;
        QTest::newRow("recovery code") << true;
    }

    void twoStepSignIn()
    {
        QFETCH(bool, recovery);

        const QString email = newEmail();
        std::vector<QString> recoveryCodes;
        const std::string secret = twoStepAccount(email, recoveryCodes);
        QVERIFY(!secret.empty());
        reachTwoStep(email);
        QCOMPARE(textOf(*page, "recoveryToggle"), QStringLiteral("Use a recovery code"));

        // A partial code is typed first. In the recovery path, the toggle must empty it.
        type(*page, "twoFactorCode", QStringLiteral("12"));
        if (recovery) {
            click(*page, "recoveryToggle");
            QCOMPARE(title(), QStringLiteral("Enter a recovery code"));
            QCOMPARE(textOf(*page, "recoveryToggle"), QStringLiteral("Use the authenticator code"));
            QVERIFY(must<QLineEdit>(*page, "twoFactorCode")->text().isEmpty());
        }
        // The first recovery code is used, or the authenticator code for the server's current
        // time.
        type(*page, "twoFactorCode", recovery ? recoveryCodes.front() : currentCode(secret));
        QTest::keyClick(must<QLineEdit>(*page, "twoFactorCode"), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(app->phase(), Phase::NeedsSetup, slowMs);
        QVERIFY(idle());
        QVERIFY(error().isEmpty());
    }

    void twoStepRefusals()
    {
        const QString email = newEmail();
        std::vector<QString> recoveryCodes;
        const std::string secret = twoStepAccount(email, recoveryCodes);
        reachTwoStep(email);

        // An empty code is refused locally.
        click(*page, "verifyTwoFactor");
        QCOMPARE(error(), QStringLiteral("Enter the code from your authenticator app."));

        const QString right = currentCode(secret);
        type(*page, "twoFactorCode",
             right == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000"));
        click(*page, "verifyTwoFactor");
        QTRY_COMPARE_WITH_TIMEOUT(
            error(),
            QStringLiteral("That code isn't right. Enter the current code from your authenticator app, or a recovery "
                           "code."),
            slowMs);
        QCOMPARE(page->mode(), int(SignInPage::TwoStep));

        // Past the challenge's lifetime only a fresh sign-in helps.
        control->post(QStringLiteral("/_control/clock"), {{"advanceSeconds", 301}});
        type(*page, "twoFactorCode", currentCode(secret));
        click(*page, "verifyTwoFactor");
        QTRY_COMPARE_WITH_TIMEOUT(page->mode(), int(SignInPage::SignIn), slowMs);
        QCOMPARE(error(), QStringLiteral("That took a little too long. Please sign in again."));
        QCOMPARE(title(), QStringLiteral("Sign in to Passwords"));
        QCOMPARE(must<QLineEdit>(*page, "accountEmail")->text(), email);
        QCOMPARE(app->phase(), Phase::SignedOut);
    }

    void forgotPasswordSendsTheLink()
    {
        const QString email = newEmail();
        QVERIFY(accounts::signUp(*control, email).isValid());
        // The leading spaces are trimmed when the address is carried into the reset form.
        type(*page, "accountEmail", QStringLiteral("  ") + email);
        click(*page, "showForgot");
        QCOMPARE(title(), QStringLiteral("Reset your password"));
        QCOMPARE(must<QLineEdit>(*page, "forgotEmail")->text(), email);

        // An address without an at sign is refused locally.
        type(*page, "forgotEmail", QStringLiteral("no at sign"));
        click(*page, "sendReset");
        QCOMPARE(error(), QStringLiteral("Enter the email you signed up with."));

        type(*page, "forgotEmail", email);
        QTest::keyClick(must<QLineEdit>(*page, "forgotEmail"), Qt::Key_Return);
        // A successful request returns to sign-in with the address filled in and an info notice.
        // The notice reads the same whether or not the account exists.
        QTRY_COMPARE_WITH_TIMEOUT(page->mode(), int(SignInPage::SignIn), slowMs);
        QCOMPARE(
            info(),
            QStringLiteral("If there's an account for %1, we've emailed a link to reset the password.").arg(email));
        QVERIFY(error().isEmpty());
        QCOMPARE(must<QLineEdit>(*page, "accountEmail")->text(), email);
        QCOMPARE(mailCount(email, "password-reset"), 1);
    }

    void modeLinksCarryTheEmailAndClearSecrets()
    {
        type(*page, "accountEmail", QStringLiteral("ann@example.com"));
        type(*page, "accountPassword", QStringLiteral("typed secret"));

        // Going to the create form carries the address over, moves focus to the first name and
        // clears the typed password.
        click(*page, "showCreate");
        QCOMPARE(must<QLineEdit>(*page, "newEmail")->text(), QStringLiteral("ann@example.com"));
        QVERIFY(must<QLineEdit>(*page, "firstName")->hasFocus());
        QVERIFY(must<QLineEdit>(*page, "accountPassword")->text().isEmpty());
        type(*page, "newEmail", QStringLiteral("bea@example.com"));
        type(*page, "newAccountPassword", QStringLiteral("another secret"));
        // Revealing the password here checks that leaving the form hides it again.
        must<QLineEdit>(*page, "newAccountPassword")->setEchoMode(QLineEdit::Normal);

        click(*page, "showSignInFromCreate");
        QCOMPARE(page->mode(), int(SignInPage::SignIn));
        // Leaving the new-account form keeps the address the sign-in form had.
        QCOMPARE(must<QLineEdit>(*page, "accountEmail")->text(), QStringLiteral("ann@example.com"));
        QVERIFY(must<QLineEdit>(*page, "accountPassword")->hasFocus());
        // The new-account password is cleared and its echo mode is back to Password.
        QVERIFY(must<QLineEdit>(*page, "newAccountPassword")->text().isEmpty());
        QCOMPARE(must<QLineEdit>(*page, "newAccountPassword")->echoMode(), QLineEdit::Password);
    }

    void onlyTheCurrentFormTakesRoom_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("sign in") << int(SignInPage::SignIn);
        QTest::newRow("create account") << int(SignInPage::CreateAccount);
        QTest::newRow("verify e-mail") << int(SignInPage::VerifyEmail);
        QTest::newRow("two-step") << int(SignInPage::TwoStep);
        QTest::newRow("forgot password") << int(SignInPage::ForgotPassword);
    }

    void onlyTheCurrentFormTakesRoom()
    {
        QFETCH(int, mode);

        // The tall window gives room for every form. Going through the tallest form first shows
        // whether the stack keeps that height.
        page->resize(880, 1200);                  // room for every form at its full height
        page->setMode(SignInPage::CreateAccount); // the tallest form, which must not leave its room behind
        page->setMode(mode);
        page->widget()->layout()->activate();
        const auto* modes = must<QStackedWidget>(*page, "signInModes");
        const QWidget* form = modes->currentWidget();
        // The stack must size to the current form's height for its width, not to the tallest page
        // it holds.
        const int wanted = form->heightForWidth(form->width());
        QCOMPARE(form->height(), wanted);
        QCOMPARE(modes->height(), wanted);
    }

    void enterSubmitsFromEveryField_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");

        // An empty form is refused with its first rule. On the create form that rule is the first
        // name, so Enter from every field gives the same message.
        const QString signIn = QStringLiteral("Enter your email and Tarnwick account password.");
        QTest::newRow("sign in: email") << int(SignInPage::SignIn) << "accountEmail" << signIn;
        QTest::newRow("sign in: password") << int(SignInPage::SignIn) << "accountPassword" << signIn;
        const QString name = QStringLiteral("Enter your first name.");
        for (const char* field :
             {"firstName", "lastName", "newEmail", "newAccountPassword", "confirmAccountPassword"}) {
            QTest::addRow("create account: %s", field) << int(SignInPage::CreateAccount) << field << name;
        }
        QTest::newRow("verify: code") << int(SignInPage::VerifyEmail) << "verifyCode"
                                      << "Enter the 6-digit code from the email.";
        QTest::newRow("reset: email") << int(SignInPage::ForgotPassword) << "forgotEmail"
                                      << "Enter the email you signed up with.";
    }

    void enterSubmitsFromEveryField()
    {
        QFETCH(int, mode);
        QFETCH(QString, field);
        QFETCH(QString, message);

        page->setMode(mode);
        auto* edit = must<QLineEdit>(*page, qPrintable(field));
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(error(), message);
    }

    void tabFollowsTheVisualOrder_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("order");

        QTest::newRow("sign in") << int(SignInPage::SignIn)
                                 << QStringList{"accountEmail", "accountPassword", "accountPasswordToggle",
                                                "showForgot",   "signIn",          "showCreate",
                                                "signInAbout"};
        QTest::newRow("create account") << int(SignInPage::CreateAccount)
                                        << QStringList{"firstName",
                                                       "lastName",
                                                       "newEmail",
                                                       "newAccountPassword",
                                                       "newAccountPasswordToggle",
                                                       "confirmAccountPassword",
                                                       "confirmAccountPasswordToggle",
                                                       "createAccount",
                                                       "showSignInFromCreate",
                                                       "signInAbout"};
        QTest::newRow("verify e-mail") << int(SignInPage::VerifyEmail)
                                       << QStringList{"verifyCode", "verifyEmail", "resendCode", "startOver",
                                                      "signInAbout"};
        QTest::newRow("two-step") << int(SignInPage::TwoStep)
                                  << QStringList{"twoFactorCode", "verifyTwoFactor", "recoveryToggle", "otherAccount",
                                                 "signInAbout"};
        QTest::newRow("forgot password") << int(SignInPage::ForgotPassword)
                                         << QStringList{"forgotEmail", "sendReset", "showSignInFromForgot",
                                                        "signInAbout"};
    }

    void tabFollowsTheVisualOrder()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, order);

        page->setMode(mode);
        // Focus starts on the first widget of the form for the chosen mode.
        must<QWidget>(*page, qPrintable(order.first()))->setFocus();
        QStringList visited{QApplication::focusWidget()->objectName()};
        for (qsizetype step = 0; step < order.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        // Round once, with no stop on anything that does not show.
        QCOMPARE(visited, order + QStringList{order.first()});
    }

    void resendWaitsUntilTheServiceWouldSend()
    {
        // The page reads time through this lambda, which captures this, so changing now moves the
        // page's clock at once.
        now = QDateTime::currentDateTimeUtc();
        page->setClock([this] { return now; });
        const QString email = newEmail();
        page->setMode(SignInPage::CreateAccount);
        type(*page, "firstName", QStringLiteral("Robin"));
        type(*page, "newEmail", email);
        type(*page, "newAccountPassword", accountPassword);
        type(*page, "confirmAccountPassword", accountPassword);
        click(*page, "createAccount");
        QTRY_COMPARE_WITH_TIMEOUT(page->mode(), int(SignInPage::VerifyEmail), slowMs);

        // Counted from when the code was sent.
        auto* resend = must<QPushButton>(*page, "resendCode");
        // The countdown starts at 30 s from when the code was sent, and the button stays off until
        // it ends. Five seconds later it reads 25 s.
        QCOMPARE(resend->text(), QStringLiteral("Resend code (30 s)"));
        QVERIFY(!resend->isEnabled());
        now = now.addSecs(5);
        QTRY_COMPARE(resend->text(), QStringLiteral("Resend code (25 s)"));

        // The service sends again 30 s after the last code; its clock moves along.
        control->post(QStringLiteral("/_control/clock"), {{"advanceSeconds", 31}});
        now = now.addSecs(26);
        QTRY_VERIFY(resend->isEnabled());
        QCOMPARE(resend->text(), QStringLiteral("Resend code"));
        click(*page, "resendCode");
        QTRY_COMPARE_WITH_TIMEOUT(info(), QStringLiteral("We've sent a new code to %1.").arg(email), slowMs);
        QVERIFY(error().isEmpty());
        // After a resend, the countdown starts again at 30 s.
        QCOMPARE(resend->text(), QStringLiteral("Resend code (30 s)"));
        QCOMPARE(mailCount(email, "verify-email"), 2);
    }

    void enterQueuedForTheLastFormLeavesTheNextAlone()
    {
        const QString email = newEmail();
        page->setMode(SignInPage::CreateAccount);
        type(*page, "firstName", QStringLiteral("Robin"));
        type(*page, "newEmail", email);
        type(*page, "newAccountPassword", accountPassword);
        type(*page, "confirmAccountPassword", accountPassword);
        // The interval is set to 400 ms for the burst of Enter presses and put back to 0 before
        // the checks.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(400);
        QTest::keyClick(must<QLineEdit>(*page, "confirmAccountPassword"), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->mode(), int(SignInPage::VerifyEmail), slowMs);
        // More presses of the same Enter arrive as the verify form appears.
        QTest::keyClick(page->windowHandle(), Qt::Key_Return);
        QTest::keyClick(page->windowHandle(), Qt::Key_Return);
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
        // The extra presses must not submit the empty verify form, which would have shown the
        // six-digit message.
        QVERIFY(error().isEmpty());
        QVERIFY(must<QLineEdit>(*page, "verifyCode")->hasFocus());
    }

    void inputBeyondTheLimitIsRefusedWithAMessage_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("limit");
        QTest::newRow("password") << "accountPassword" << 1024;
        QTest::newRow("email") << "accountEmail" << 254;
    }

    void inputBeyondTheLimitIsRefusedWithAMessage()
    {
        QFETCH(QString, field);
        QFETCH(int, limit);

        auto* edit = must<QLineEdit>(*page, qPrintable(field));
        auto* note = must<QLabel>(*page, qPrintable(field + QStringLiteral("Note")));
        type(*page, qPrintable(field), QStringLiteral("typed"));
        // 100000 characters exceeds both limits in the table.
        QApplication::clipboard()->setText(QString(100000, QLatin1Char('x')));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        // Nothing of it went in, and the field says why.
        QCOMPARE(edit->text(), QStringLiteral("typed"));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("That's too long: at most %1 characters.").arg(limit));

        // Any edit of the field hides the note again.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(!note->isVisible());
    }

    void noticesAndTheWaitLeaveTheFormInPlace()
    {
        auto* signIn = must<QPushButton>(*page, "signIn");
        // Activating the layout before each reading makes the button's position current.
        const auto place = [&] {
            page->widget()->layout()->activate();
            return signIn->mapTo(page.get(), QPoint());
        };
        const QPoint before = place();
        // Enter with nothing typed shows the local error, and the button must not move.
        QTest::keyClick(must<QLineEdit>(*page, "accountEmail"), Qt::Key_Return);
        QVERIFY(must<QLabel>(*page, "signInError")->isVisible());
        QCOMPARE(place(), before);

        const QString email = newEmail();
        QVERIFY(accounts::signUp(*control, email).isValid());
        control->post(QStringLiteral("/_control/latency"),
                      {{"milliseconds", 1500}, {"pathPrefix", "/account/api/v1/auth/login"}});
        // A wrong password with the delay set lets the test check the position while busy and
        // again after the refusal.
        signInOnPage(email, QStringLiteral("not the password"));
        QVERIFY(page->busy());
        QCOMPARE(place(), before);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), slowMs);
        QCOMPARE(place(), before);
    }

    void enteringAgainForgetsTheChallenge()
    {
        const QString email = newEmail();
        std::vector<QString> recoveryCodes;
        QVERIFY(!twoStepAccount(email, recoveryCodes).empty());
        reachTwoStep(email);

        // Sign out, then enter(), must drop the two-step challenge and return to sign-in.
        app->controller->signOut();
        page->enter();
        QCOMPARE(page->mode(), int(SignInPage::SignIn));
        // Without the challenge, the two-step form sends the user back to sign in.
        page->setMode(SignInPage::TwoStep);
        type(*page, "twoFactorCode", QStringLiteral("123456"));
        // With no challenge held, submitting the two-step form goes straight back to sign-in
        // without becoming busy.
        page->submitTwoFactor();
        QCOMPARE(page->mode(), int(SignInPage::SignIn));
        QVERIFY(idle());
    }
};

QTEST_MAIN(TestSignInPage)
#include "tst_sign_in_page.moc"
