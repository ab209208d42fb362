#pragma once

#include "client/tarnwick_account.h"
#include "ui/centered_page.h"

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace qh::client {
class AppController;
}

namespace qh::ui {

class NoticeLabel;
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

    explicit SignInPage(client::AppController& controller, QWidget* parent = nullptr);

    // The window enters the page on every sign-out: back to the sign-in form, the controller's
    // message (why the user was signed out) shown as an error.
    void enter();

    int mode() const { return currentMode; }
    bool busy() const { return isBusy; }
    void setMode(int mode);
    void setBusy(bool busy);

    void submitSignIn();
    void submitCreateAccount();
    void submitVerifyEmail();
    void submitTwoFactor();
    void resendCode();
    void submitForgotPassword();
    // Moves on after a failed sign-in step: to the two-step or verification form when that is
    // what the service asks for, else shows the error.
    void continueAfter(const client::AccountError& error);

private:
    QWidget* addMode(Mode mode);
    QString currentEmail() const;
    void updateTexts();
    // The link that switched forms has just gone from view; the keyboard goes to the new form.
    void focusFirstInput();
    void showError(const QString& message);
    void showInfo(const QString& message);
    void setRecoveryMode(bool recovery);
    // Wraps a completion so that it is dropped when the page is gone or was entered again.
    template <typename Completion> auto current(Completion completion);
    // Completion of the steps that end in a signed-in account.
    void finishStep(const std::optional<client::AccountError>& error, QLineEdit* secret);

    client::AppController& controller;
    int currentMode = SignIn;
    QString challenge;
    bool recoveryMode = false;
    bool isBusy = false;
    int generation = 0;

    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
    NoticeLabel* errorNotice = nullptr;
    NoticeLabel* infoNotice = nullptr;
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
    QLineEdit* twoFactorCode = nullptr;
    QPushButton* recoveryToggle = nullptr;
    QLineEdit* forgotEmail = nullptr;
};

} // namespace qh::ui
