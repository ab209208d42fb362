#pragma once

#include "client/access/tarnwick_account.h"
#include "ui/pages/centered_page.h"
#include "ui/window/widget_helpers.h"

#include <QPointer>

#include <array>
#include <initializer_list>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace qh::client {
class AppController;
}

namespace qh::ui {

class ArrivalGuard;
class Countdown;
class NoticeLabel;
class RequestActivity;
class SecretField;

// Everything before the account is signed in: signing in, creating an account, confirming
// the e-mail address, the second sign-in step and asking for a password reset. Holds no
// account state beyond the pending two-step challenge.
class SignInPage : public CenteredPage
{
    Q_OBJECT

public:
    enum Mode : int {
        SignIn = 0,
        CreateAccount = 1,
        VerifyEmail = 2,
        TwoStep = 3,
        ForgotPassword = 4,
    };

    // The account service sends a new verification code this long after the last one at the earliest.
    static constexpr int resendWaitSeconds = 30;
    explicit SignInPage(client::AppController& controller, QWidget* parent = nullptr);

    // The window enters the page on every sign-out: every form emptied, back to the sign-in
    // form, the controller's message (why the user was signed out) shown as an error.
    void enter();

    int mode() const { return currentMode; }
    bool busy() const { return isBusy; }
    void setMode(int mode);
    void setBusy(bool busy);
    // The time the resend countdown reads and how long a request may take; tests shorten both.
    void setClock(Clock now);
    void setRequestTimeout(int milliseconds);

    void submitSignIn();
    void submitCreateAccount();
    void submitVerifyEmail();
    void submitTwoFactor();
    void resendCode();
    void submitForgotPassword();
    // Gives up on the request under way; its answer, should it still come, changes nothing.
    void cancelRequest();
    // Moves on after a failed sign-in step: to the two-step or verification form when that is
    // what the service asks for, else shows the error.
    void continueAfter(const client::AccountError& error);

private:
    QWidget* addMode(Mode mode);
    // The mode's primary button, added where it shows, so that Tab reaches it in that order.
    QPushButton* addPrimaryButton(QVBoxLayout* rows, Mode mode);
    // Enter in any of the fields submits the form; editing one clears the error it left.
    void connectForm(std::initializer_list<QLineEdit*> fields, void (SignInPage::*submit)());
    QString currentEmail() const;
    void updateTexts();
    void clearForms();
    // The link that switched forms has just gone from view; the keyboard goes to the new form.
    void focusFirstInput();
    // An error; the keyboard goes to the field at fault when there is one, else back to where it was.
    void showError(const QString& message, QLineEdit* fault = nullptr);
    void showFailure(const client::AccountError& error);
    void showInfo(const QString& message);
    void setRecoveryMode(bool recovery);
    // Wraps a completion so that it is dropped when the page is gone, was entered again or
    // gave up on the request.
    template <typename Completion> auto current(Completion completion);
    // Completion of the steps that end in a signed-in account.
    void finishStep(const std::optional<client::AccountError>& error, QLineEdit* secret);
    void timedOut();
    // A code was sent just now: "Resend code" waits until the service would send another.
    void startResendWait();

    client::AppController& controller;
    int currentMode = SignIn;
    QString challenge;
    bool recoveryMode = false;
    bool isBusy = false;
    int generation = 0;
    QPointer<QWidget> focusBeforeBusy;

    ArrivalGuard* arrival = nullptr;
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
    NoticeLabel* errorNotice = nullptr;
    NoticeLabel* infoNotice = nullptr;
    RequestActivity* activity = nullptr;
    QStackedWidget* modes = nullptr;
    std::array<QPushButton*, 5> primaryButtons{};

    QLineEdit* accountEmail = nullptr;
    SecretField* accountPassword = nullptr;
    QLineEdit* firstName = nullptr;
    QLineEdit* lastName = nullptr;
    QLineEdit* newEmail = nullptr;
    SecretField* newAccountPassword = nullptr;
    SecretField* confirmAccountPassword = nullptr;
    QLineEdit* verifyCode = nullptr;
    QPushButton* resendButton = nullptr;
    Countdown* resendWait = nullptr;
    QLineEdit* twoFactorCode = nullptr;
    QPushButton* recoveryToggle = nullptr;
    QLineEdit* forgotEmail = nullptr;
};

} // namespace qh::ui
