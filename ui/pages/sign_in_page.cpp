/*
 * Hosts five forms in one stacked widget: sign in, account creation, e-mail verification, the
 * second sign-in step and password reset. Each form submits on Return in any of its fields or on
 * its primary button. A submit checks its inputs locally, then calls setBusy(true) and hands the
 * controller or account service a completion wrapped by current(); the wrapper drops any answer
 * that arrives after enter() or cancelRequest() has raised generation. setMode switches forms,
 * carries the typed address across, empties secrets and codes, and sets size policies so that only
 * the visible form takes space; showFailure sends the keyboard to the field an error code blames.
 */
#include "ui/pages/sign_in_page.h"

#include "client/core/app_controller.h"
#include "ui/pages/countdown.h"
#include "ui/pages/request_activity.h"
#include "ui/window/arrival_guard.h"
#include "ui/window/length_limit.h"
#include "ui/window/notice_label.h"
#include "ui/window/secret_field.h"
#include "ui/window/widget_helpers.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qh::ui {

namespace {

// Holds untranslated source strings; each is passed through tr() where it is used, under the same
// context that QT_TRANSLATE_NOOP records for extraction.
struct PrimaryText
{
    const char* normal;
    const char* busy;
};

// Per mode: the primary button's text, and what it reads while the mode's request runs.
constexpr std::array<PrimaryText, 5> primaryTexts{{
    {QT_TRANSLATE_NOOP("qh::ui::SignInPage", "Sign in"), QT_TRANSLATE_NOOP("qh::ui::SignInPage", "Signing in…")},
    {QT_TRANSLATE_NOOP("qh::ui::SignInPage", "Create account"),
     QT_TRANSLATE_NOOP("qh::ui::SignInPage", "Creating account…")},
    {QT_TRANSLATE_NOOP("qh::ui::SignInPage", "Verify & continue"),
     QT_TRANSLATE_NOOP("qh::ui::SignInPage", "Verifying…")},
    {QT_TRANSLATE_NOOP("qh::ui::SignInPage", "Verify & continue"),
     QT_TRANSLATE_NOOP("qh::ui::SignInPage", "Verifying…")},
    {QT_TRANSLATE_NOOP("qh::ui::SignInPage", "Send reset link"), QT_TRANSLATE_NOOP("qh::ui::SignInPage", "Sending…")},
}};

// A button reads "&" as the mark of its shortcut letter; "Verify & continue" must show its ampersand.
QString buttonText(QString text)
{
    // For example, "Verify & continue" becomes "Verify && continue", which shows one ampersand and
    // gives the button no shortcut letter.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Object names of the primary buttons, indexed by mode in the same order as primaryTexts.
constexpr std::array<const char*, 5> primaryNames{"signIn", "createAccount", "verifyEmail", "verifyTwoFactor",
                                                  "sendReset"};

// The account service keeps names to this length.
constexpr int nameLimit = 100;
// Authenticator codes have six digits; recovery codes are longer, with separators.
constexpr int twoFactorCodeLimit = 64;

// One form of the page. QStackedLayout sizes itself by the height-for-width of every page,
// whatever their size policies, and falls back to the minimum height when the current page
// has no height-for-width of its own; each form answers so that only the current one counts,
// with its full height.
class ModeForm : public QWidget
{
public:
    using QWidget::QWidget;

    // setMode gives every form except the current one the Ignored vertical policy, so those forms
    // answer 0. The current form answers its layout's height-for-width; when that is -1, meaning
    // it has none, it answers its size-hint height so the stack does not fall back to the minimum
    // height.
    int heightForWidth(int width) const override
    {
        if (sizePolicy().verticalPolicy() == QSizePolicy::Ignored) {
            return 0;
        }
        const int height = QWidget::heightForWidth(width);
        return height >= 0 ? height : sizeHint().height();
    }
};

} // namespace

// Snapshots generation when the request starts. enter() and cancelRequest() both increment
// generation, so a completion for an older request is discarded without being called. Arguments
// are forwarded unchanged to the wrapped completion.
template <typename Completion> auto SignInPage::current(Completion completion)
{
    return whileAlive(this, [this, entered = generation, completion = std::move(completion)](auto&&... arguments) {
        if (entered == generation) {
            completion(std::forward<decltype(arguments)>(arguments)...);
        }
    });
}

// addMode is called in the order primaryTexts lists the modes, so each form's stack index equals
// its Mode value; setMode's setCurrentIndex(currentMode) depends on that match.
SignInPage::SignInPage(client::AppController& appController, QWidget* parent)
    : CenteredPage(parent)
    , controller(appController)
{
    setObjectName(QStringLiteral("signInPage"));
    // Armed by setMode each time the form changes.
    arrival = new ArrivalGuard(this);
    auto* layout = columnLayout();

    title = addCenteredLabel(QString(), QStringLiteral("title"), QStringLiteral("signInTitle"));
    layout->addSpacing(8);
    // Carries the e-mail address the user typed.
    subtitle = addCenteredLabel(QString(), QStringLiteral("subtitle"), QStringLiteral("signInSubtitle"), Qt::PlainText);
    layout->addSpacing(8);

    // Notices and the activity of a request take turns in one place, whose height is kept.
    QVBoxLayout* notes = addNoticeSlot(layout, column(), QStringLiteral("signInNotices"));
    errorNotice = new NoticeLabel(QStringLiteral("signInError"), column());
    notes->addWidget(errorNotice);
    infoNotice = new NoticeLabel(QStringLiteral("signInInfo"), column());
    notes->addWidget(infoNotice);
    activity = new RequestActivity(QStringLiteral("signInActivity"), column());
    notes->addWidget(activity);
    layout->addSpacing(8);

    modes = new QStackedWidget(column());
    modes->setObjectName(QStringLiteral("signInModes"));
    layout->addWidget(modes);

    // Sign in.
    QWidget* form = addMode(SignIn);
    // The cast holds because addMode always gives a form a QVBoxLayout. The same cast is repeated
    // for each form below.
    auto* rows = static_cast<QVBoxLayout*>(form->layout());
    accountEmail = makeField(QStringLiteral("accountEmail"), form);
    addLabelledInput(rows, tr("Email"), accountEmail);
    accountPassword = new SecretField(QStringLiteral("accountPassword"), form);
    addLabelledInput(rows, tr("Tarnwick account password"), accountPassword);
    auto* showForgot = makeQuietButton(tr("Forgot password?"), QStringLiteral("showForgot"), form);
    rows->addWidget(showForgot, 0, Qt::AlignRight);
    addPrimaryButton(rows, SignIn);
    auto* showCreate =
        addPromptRow(rows, tr("New to Tarnwick?"), tr("Create an account"), QStringLiteral("showCreate"));
    auto* promise = makeLabel(
        tr("Your master password never leaves this device. Tarnwick signs you in; only you can open the vault."),
        QStringLiteral("hint"), form, true);
    promise->setAlignment(Qt::AlignHCenter);
    rows->addWidget(promise);

    // Create an account.
    form = addMode(CreateAccount);
    rows = static_cast<QVBoxLayout*>(form->layout());
    auto* names = new QHBoxLayout;
    names->setSpacing(12);
    rows->addLayout(names);
    firstName = makeField(QStringLiteral("firstName"), form, nameLimit);
    addLabelledInput(names, tr("First name"), firstName);
    lastName = makeField(QStringLiteral("lastName"), form, nameLimit);
    addLabelledInput(names, tr("Last name"), lastName);
    newEmail = makeField(QStringLiteral("newEmail"), form);
    addLabelledInput(rows, tr("Email"), newEmail);
    newAccountPassword = new SecretField(QStringLiteral("newAccountPassword"), form);
    newAccountPassword->lineEdit()->setPlaceholderText(tr("At least 8 characters"));
    addLabelledInput(rows, tr("Tarnwick account password"), newAccountPassword);
    rows->addWidget(
        makeLabel(tr("This signs you in to Tarnwick. You'll choose a separate master password for your vault next."),
                  QStringLiteral("hint"), form, true));
    confirmAccountPassword = new SecretField(QStringLiteral("confirmAccountPassword"), form);
    addLabelledInput(rows, tr("Confirm password"), confirmAccountPassword);
    addPrimaryButton(rows, CreateAccount);
    auto* showSignInFromCreate =
        addPromptRow(rows, tr("Already have an account?"), tr("Sign in"), QStringLiteral("showSignInFromCreate"));

    // Verify the e-mail address.
    form = addMode(VerifyEmail);
    rows = static_cast<QVBoxLayout*>(form->layout());
    // The length limit of 6 and the digits-only validator together leave six digits as the only
    // full code. The pattern \d* accepts an empty field, so the field can still be cleared;
    // submitVerifyEmail requires exactly 6 characters.
    verifyCode = makeField(QStringLiteral("verifyCode"), form, 6);
    LengthLimit::of(verifyCode)
        ->setInner(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), verifyCode));
    verifyCode->setInputMethodHints(Qt::ImhDigitsOnly);
    addLabelledInput(rows, tr("Verification code"), verifyCode);
    addPrimaryButton(rows, VerifyEmail);
    resendButton =
        addPromptRow(rows, tr("Didn't get it? Check spam, or"), tr("Resend code"), QStringLiteral("resendCode"));
    // Drives the resend button's wait. resendCode refuses while it runs, and setClock swaps its
    // clock.
    resendWait = new Countdown(resendButton, systemClock);
    auto* startOver = addPromptRow(rows, tr("Wrong email?"), tr("Start over"), QStringLiteral("startOver"));

    // Second sign-in step.
    form = addMode(TwoStep);
    rows = static_cast<QVBoxLayout*>(form->layout());
    twoFactorCode = makeField(QStringLiteral("twoFactorCode"), form, twoFactorCodeLimit);
    addLabelledInput(rows, tr("Code"), twoFactorCode);
    addPrimaryButton(rows, TwoStep);
    // Starts with no text; updateTexts labels it according to recoveryMode.
    recoveryToggle = makeQuietButton(QString(), QStringLiteral("recoveryToggle"), form);
    rows->addWidget(recoveryToggle, 0, Qt::AlignHCenter);
    auto* otherAccount =
        addPromptRow(rows, tr("Not you?"), tr("Sign in with a different account"), QStringLiteral("otherAccount"));

    // Password reset.
    form = addMode(ForgotPassword);
    rows = static_cast<QVBoxLayout*>(form->layout());
    forgotEmail = makeField(QStringLiteral("forgotEmail"), form);
    addLabelledInput(rows, tr("Email"), forgotEmail);
    addPrimaryButton(rows, ForgotPassword);
    auto* showSignInFromForgot =
        addPromptRow(rows, tr("Remembered it?"), tr("Back to sign in"), QStringLiteral("showSignInFromForgot"));

    // Return in any listed field submits that form, and typing in it hides the error notice. The
    // button connections below call the same submit methods, each of which ignores the call while
    // busy.
    connectForm({accountEmail, accountPassword->lineEdit()}, &SignInPage::submitSignIn);
    connectForm({firstName, lastName, newEmail, newAccountPassword->lineEdit(), confirmAccountPassword->lineEdit()},
                &SignInPage::submitCreateAccount);
    connectForm({verifyCode}, &SignInPage::submitVerifyEmail);
    connectForm({twoFactorCode}, &SignInPage::submitTwoFactor);
    connectForm({forgotEmail}, &SignInPage::submitForgotPassword);
    connect(primaryButtons[SignIn], &QPushButton::clicked, this, &SignInPage::submitSignIn);
    connect(primaryButtons[CreateAccount], &QPushButton::clicked, this, &SignInPage::submitCreateAccount);
    connect(primaryButtons[VerifyEmail], &QPushButton::clicked, this, &SignInPage::submitVerifyEmail);
    connect(primaryButtons[TwoStep], &QPushButton::clicked, this, &SignInPage::submitTwoFactor);
    connect(primaryButtons[ForgotPassword], &QPushButton::clicked, this, &SignInPage::submitForgotPassword);
    connect(resendButton, &QPushButton::clicked, this, &SignInPage::resendCode);
    connect(activity, &RequestActivity::cancelled, this, &SignInPage::cancelRequest);
    connect(activity, &RequestActivity::timedOut, this, &SignInPage::timedOut);
    // Scoped to this page and its children. cancelRequest returns at once when no request runs, so
    // Escape does nothing outside a request.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &SignInPage::cancelRequest);

    connect(showForgot, &QPushButton::clicked, this, [this] { setMode(ForgotPassword); });
    // From VerifyEmail, Start over leaves by reading newEmail and writes it back into newEmail, so
    // the create form keeps the address.
    for (QPushButton* toCreate : {showCreate, startOver}) {
        connect(toCreate, &QPushButton::clicked, this, [this] { setMode(CreateAccount); });
    }
    for (QPushButton* toSignIn : {showSignInFromCreate, otherAccount, showSignInFromForgot}) {
        connect(toSignIn, &QPushButton::clicked, this, [this] { setMode(SignIn); });
    }
    // setRecoveryMode empties the code, so a half-typed authenticator code is never sent as a
    // recovery code, or the other way round.
    connect(recoveryToggle, &QPushButton::clicked, this, [this] {
        setRecoveryMode(!recoveryMode);
        twoFactorCode->setFocus();
    });

    addAboutLink(QStringLiteral("signInAbout"));
    // Called last, because setMode touches every field and form created above.
    setMode(SignIn);
}

QWidget* SignInPage::addMode(Mode mode)
{
    auto* form = new ModeForm(modes);
    form->setObjectName(QStringLiteral("signInMode%1").arg(static_cast<int>(mode)));
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    modes->addWidget(form);
    return form;
}

// Stores the button in primaryButtons[mode], where setBusy later rewrites its text.
QPushButton* SignInPage::addPrimaryButton(QVBoxLayout* rows, Mode mode)
{
    auto* button = makePrimaryButton(buttonText(tr(primaryTexts[mode].normal)), QString::fromLatin1(primaryNames[mode]),
                                     rows->parentWidget());
    rows->addWidget(button);
    primaryButtons[mode] = button;
    return button;
}

void SignInPage::connectForm(std::initializer_list<QLineEdit*> fields, void (SignInPage::*submit)())
{
    for (QLineEdit* field : fields) {
        connect(field, &QLineEdit::returnPressed, this, submit);
        connect(field, &QLineEdit::textEdited, this, [this] { clearNotice(errorNotice); });
    }
}

// Lets a different clock drive the resend countdown.
void SignInPage::setClock(Clock now)
{
    resendWait->setClock(std::move(now));
}

void SignInPage::setRequestTimeout(int milliseconds)
{
    activity->setTimeout(milliseconds);
}

// The increment comes first, so an answer to a request from an earlier visit is dropped even if it
// arrives during the steps below. A message in the controller's state is shown after setMode,
// which would otherwise clear it.
void SignInPage::enter()
{
    ++generation;
    setBusy(false);
    challenge.clear();
    recoveryMode = false;
    resendWait->reset();
    // Whoever signs in next must not find the last account's names and addresses.
    clearForms();
    setMode(SignIn);
    const QString message = controller.state().message;
    if (!message.isEmpty()) {
        showError(message);
    }
}

// findChildren reaches every line edit in every form, the hidden forms included, before the three
// secret fields are reset.
void SignInPage::clearForms()
{
    for (QLineEdit* field : modes->findChildren<QLineEdit*>()) {
        field->setText(QString());
    }
    for (SecretField* secret : {accountPassword, newAccountPassword, confirmAccountPassword}) {
        secret->reset();
    }
}

// VerifyEmail reads newEmail because continueAfter and account creation leave the address there.
// CreateAccount and TwoStep fall to the default and read accountEmail.
QString SignInPage::currentEmail() const
{
    switch (currentMode) {
    case VerifyEmail:
        return newEmail->text().trimmed();
    case ForgotPassword:
        return forgotEmail->text().trimmed();
    default:
        return accountEmail->text().trimmed();
    }
}

// The address is read through currentEmail for the form being left. For example, leaving
// ForgotPassword for SignIn copies forgotEmail into accountEmail. VerifyEmail and TwoStep receive
// no address. Every switch also clears both notices, resets the three secrets and empties both
// codes.
void SignInPage::setMode(int mode)
{
    const QString email = currentEmail();
    switch (mode) {
    case SignIn:
        accountEmail->setText(email);
        break;
    case CreateAccount:
        newEmail->setText(email);
        break;
    case ForgotPassword:
        forgotEmail->setText(email);
        break;
    default:
        break;
    }
    // An out-of-range value lands on the nearest mode.
    currentMode = std::clamp(mode, static_cast<int>(SignIn), static_cast<int>(ForgotPassword));
    clearNotice(errorNotice);
    clearNotice(infoNotice);
    for (SecretField* secret : {accountPassword, newAccountPassword, confirmAccountPassword}) {
        secret->reset();
    }
    verifyCode->setText(QString());
    twoFactorCode->setText(QString());

    // Only the current form may take space; the stack otherwise sizes itself to the tallest.
    for (int index = 0; index < modes->count(); ++index) {
        QWidget* form = modes->widget(index);
        form->setSizePolicy(QSizePolicy::Preferred,
                            index == currentMode ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    modes->setCurrentIndex(currentMode);
    // Makes the layout recompute with the new size policies, so the page shrinks or grows to the
    // new form.
    modes->updateGeometry();
    updateTexts();
    focusFirstInput();
    // A double click on the link or button that switched forms must not act on the new form.
    arrival->arm(this);
}

// On the sign-in form an address already filled in, for example one carried over from another
// form, sends the keyboard straight to the password.
void SignInPage::focusFirstInput()
{
    switch (currentMode) {
    case SignIn:
        if (accountEmail->text().isEmpty()) {
            accountEmail->setFocus();
        } else {
            accountPassword->setFocus();
        }
        break;
    case CreateAccount:
        firstName->setFocus();
        break;
    case VerifyEmail:
        verifyCode->setFocus();
        break;
    case TwoStep:
        twoFactorCode->setFocus();
        break;
    case ForgotPassword:
        forgotEmail->setFocus();
        break;
    }
}

// The VerifyEmail subtitle names currentEmail(), that is newEmail, so newEmail must already hold
// the address when setMode(VerifyEmail) runs. The constructor makes the subtitle plain text, so
// the address shows literally.
void SignInPage::updateTexts()
{
    switch (currentMode) {
    case SignIn:
        title->setText(tr("Sign in to Passwords"));
        subtitle->setText(tr("Use your Tarnwick account, the same one you use for other Tarnwick apps."));
        break;
    case CreateAccount:
        title->setText(tr("Create your Tarnwick account"));
        subtitle->setText(tr("One account for Passwords and every other Tarnwick app."));
        break;
    case VerifyEmail:
        title->setText(tr("Check your email"));
        subtitle->setText(tr("Enter the 6-digit code we sent to %1. It expires in 15 minutes.").arg(currentEmail()));
        break;
    case TwoStep:
        if (recoveryMode) {
            title->setText(tr("Enter a recovery code"));
            subtitle->setText(tr("Use one of the recovery codes you saved when you turned on two-step sign-in for "
                                 "your Tarnwick account. Each works once."));
            recoveryToggle->setText(tr("Use the authenticator code"));
        } else {
            title->setText(tr("Enter your code"));
            subtitle->setText(tr("Open your authenticator app and enter the 6-digit code for Tarnwick."));
            recoveryToggle->setText(tr("Use a recovery code"));
        }
        break;
    case ForgotPassword:
        title->setText(tr("Reset your password"));
        subtitle->setText(tr("We'll email you a link to choose a new Tarnwick account password. Your master password "
                             "can't be reset: Tarnwick never has it."));
        break;
    }
}

// Empties the code and relabels the title, subtitle and toggle; it does not move focus.
void SignInPage::setRecoveryMode(bool recovery)
{
    recoveryMode = recovery;
    twoFactorCode->setText(QString());
    updateTexts();
}

// Focus is remembered only on the change from idle to busy, so a second setBusy(true) keeps the
// first snapshot. Disabling the stack disables every form, while Escape and the activity's cancel
// stay available. Only the current mode's button reads its busy text.
void SignInPage::setBusy(bool busy)
{
    QWidget* form = modes->currentWidget();
    if (busy && !isBusy) {
        // Where the keyboard goes back to when the answer comes, unless an error names another field.
        QWidget* focused = QApplication::focusWidget();
        focusBeforeBusy = form->isAncestorOf(focused) ? focused : nullptr;
    }
    isBusy = busy;
    modes->setEnabled(!busy);
    for (int mode = SignIn; mode <= ForgotPassword; ++mode) {
        const PrimaryText& text = primaryTexts[static_cast<std::size_t>(mode)];
        primaryButtons[static_cast<std::size_t>(mode)]->setText(
            buttonText(busy && mode == currentMode ? tr(text.busy) : tr(text.normal)));
    }
    if (busy) {
        // The activity takes the notices' place: whatever they said is about to change.
        clearNotice(errorNotice);
        clearNotice(infoNotice);
        activity->start();
        return;
    }
    // The keyboard goes back before Cancel hides, which would hand it to the next field in line.
    if (isVisible() && !form->isAncestorOf(QApplication::focusWidget())) {
        if (focusBeforeBusy && form->isAncestorOf(focusBeforeBusy)) {
            focusBeforeBusy->setFocus();
        } else {
            focusFirstInput();
        }
    }
    activity->stop();
}

// Raising generation makes current() drop the answer if it still arrives; the controller is then
// asked to cancel, and the forms come back.
void SignInPage::cancelRequest()
{
    if (!isBusy) {
        return;
    }
    ++generation;
    controller.cancelSignIn();
    setBusy(false);
}

// The message is shown after cancelRequest, since the notices are only cleared when busy starts
// and it stays visible.
void SignInPage::timedOut()
{
    if (!isBusy) {
        return;
    }
    cancelRequest();
    showError(client::AppController::unreachableMessage());
}

// Focus moves to the field only while the page is shown.
void SignInPage::showError(const QString& message, QLineEdit* fault)
{
    showNotice(errorNotice, message, NoticeLevel::Error);
    if (fault && isVisible()) {
        focusAtFault(fault);
    }
}

// Maps error codes to the field to blame; any other code blames none. For example, email_taken
// while the verification form is shown names newEmail, which lies in a hidden form, so only the
// message appears.
void SignInPage::showFailure(const client::AccountError& error)
{
    QLineEdit* fault = nullptr;
    if (error.code == QStringLiteral("invalid_credentials")) {
        fault = accountPassword->lineEdit();
    } else if (error.code == QStringLiteral("email_taken")) {
        fault = newEmail;
    } else if (error.code == QStringLiteral("invalid_code") || error.code == QStringLiteral("code_expired")) {
        fault = verifyCode;
    } else if (error.code == QStringLiteral("invalid_two_factor_code")) {
        fault = twoFactorCode;
    }
    // Only a field of the form on screen can be at fault.
    showError(error.message, fault && modes->currentWidget()->isAncestorOf(fault) ? fault : nullptr);
}

void SignInPage::showInfo(const QString& message)
{
    showNotice(infoNotice, message, NoticeLevel::Info);
}

// The address is trimmed and the password is taken exactly as typed. An empty address is blamed
// before an empty password.
void SignInPage::submitSignIn()
{
    if (isBusy) {
        return;
    }
    const QString email = accountEmail->text().trimmed();
    const QString password = accountPassword->lineEdit()->text();
    if (email.isEmpty() || password.isEmpty()) {
        showError(tr("Enter your email and Tarnwick account password."),
                  email.isEmpty() ? accountEmail : accountPassword->lineEdit());
        return;
    }
    setBusy(true);
    // finishStep empties the password only on success.
    controller.signIn(email, password, current([this](std::optional<client::AccountError> error) {
                          finishStep(error, accountPassword->lineEdit());
                      }));
}

// setBusy(false) comes first so focus is restored before continueAfter may switch forms.
void SignInPage::finishStep(const std::optional<client::AccountError>& error, QLineEdit* secret)
{
    setBusy(false);
    if (error) {
        continueAfter(*error);
    } else {
        secret->setText(QString());
    }
}

// two_factor_required with an empty challenge falls through to showFailure. For
// email_not_verified, the address read from the sign-in form is copied into newEmail, which the
// verification form reads.
void SignInPage::continueAfter(const client::AccountError& error)
{
    if (error.code == QStringLiteral("two_factor_required") && !error.challenge.isEmpty()) {
        challenge = error.challenge;
        recoveryMode = false;
        setMode(TwoStep);
        return;
    }
    if (error.code == QStringLiteral("email_not_verified")) {
        const QString email = currentEmail();
        newEmail->setText(email);
        if (!error.codeExpired) {
            // The subtitle asks for the code; when it was sent is not known, so it may be sent again.
            setMode(VerifyEmail);
            return;
        }
        // An expired code is resent at once. setMode runs before any notice because it clears
        // notices, and the failure or confirmation is shown after it.
        setBusy(true);
        controller.accountService().resendCode(email, current([this](std::optional<client::AccountError> failed) {
                                                   setBusy(false);
                                                   setMode(VerifyEmail);
                                                   if (failed) {
                                                       showFailure(*failed);
                                                   } else {
                                                       startResendWait();
                                                       showInfo(tr("We've emailed you a new code."));
                                                   }
                                               }));
        return;
    }
    showFailure(error);
}

// Checks run in order and only the first problem is reported: first name, an address containing
// "@", eight or more UTF-16 units of password, then an exact, untrimmed confirmation match. The
// last name may be empty.
void SignInPage::submitCreateAccount()
{
    if (isBusy) {
        return;
    }
    const QString first = firstName->text().trimmed();
    const QString last = lastName->text().trimmed();
    const QString email = newEmail->text().trimmed();
    const QString password = newAccountPassword->lineEdit()->text();
    QString problem;
    QLineEdit* fault = nullptr;
    if (first.isEmpty()) {
        problem = tr("Enter your first name.");
        fault = firstName;
    } else if (!email.contains(QLatin1Char('@'))) {
        problem = tr("Enter a valid email address.");
        fault = newEmail;
    } else if (password.size() < 8) {
        problem = tr("Use a password with at least 8 characters.");
        fault = newAccountPassword->lineEdit();
    } else if (confirmAccountPassword->lineEdit()->text() != password) {
        problem = tr("The passwords don't match.");
        fault = confirmAccountPassword->lineEdit();
    }
    if (!problem.isEmpty()) {
        showError(problem, fault);
        return;
    }
    setBusy(true);
    controller.accountService().registerAccount(email, password, first, last,
                                                current([this](std::optional<client::AccountError> error) {
                                                    setBusy(false);
                                                    if (error) {
                                                        showFailure(*error);
                                                        return;
                                                    }
                                                    // The subtitle names the address the code went to.
                                                    setMode(VerifyEmail);
                                                    startResendWait();
                                                }));
}

// With the digits-only validator, six characters means six digits. The address comes from newEmail
// through currentEmail.
void SignInPage::submitVerifyEmail()
{
    if (isBusy) {
        return;
    }
    const QString code = verifyCode->text();
    if (code.size() != 6) {
        showError(tr("Enter the 6-digit code from the email."), verifyCode);
        return;
    }
    setBusy(true);
    controller.verifyEmail(currentEmail(), code, current([this](std::optional<client::AccountError> error) {
                               finishStep(error, verifyCode);
                           }));
}

void SignInPage::submitTwoFactor()
{
    if (isBusy) {
        return;
    }
    // Without a challenge from a sign-in there is nothing to answer, so the user is sent back to
    // sign in.
    if (challenge.isEmpty()) {
        setMode(SignIn);
        return;
    }
    const QString code = twoFactorCode->text().trimmed();
    if (code.isEmpty()) {
        showError(tr("Enter the code from your authenticator app."), twoFactorCode);
        return;
    }
    setBusy(true);
    controller.signInTwoFactor(challenge, code, current([this](std::optional<client::AccountError> error) {
                                   setBusy(false);
                                   if (!error) {
                                       challenge.clear();
                                       return;
                                   }
                                   // The challenge is spent: only a fresh sign-in gets a new one.
                                   if (error->code == QStringLiteral("challenge_expired") ||
                                       error->code == QStringLiteral("two_factor_locked")) {
                                       challenge.clear();
                                       setMode(SignIn);
                                   }
                                   showFailure(*error);
                               }));
}

// The address is captured when the request is sent, so the confirmation names the address the code
// went to. A finished request restarts the wait; a failed one does not.
void SignInPage::resendCode()
{
    if (isBusy || resendWait->running()) {
        return;
    }
    const QString email = currentEmail();
    setBusy(true);
    controller.accountService().resendCode(email, current([this, email](std::optional<client::AccountError> error) {
                                               setBusy(false);
                                               if (error) {
                                                   showFailure(*error);
                                               } else {
                                                   startResendWait();
                                                   showInfo(tr("We've sent a new code to %1.").arg(email));
                                               }
                                           }));
}

// resendCode refuses until this countdown ends.
void SignInPage::startResendWait()
{
    resendWait->start(resendWaitSeconds);
}

// The only check is that the address contains "@". On success setMode(SignIn) copies forgotEmail
// into accountEmail, and the notice comes after the switch, which would clear it; its wording does
// not reveal whether the account exists.
void SignInPage::submitForgotPassword()
{
    if (isBusy) {
        return;
    }
    const QString email = forgotEmail->text().trimmed();
    if (!email.contains(QLatin1Char('@'))) {
        showError(tr("Enter the email you signed up with."), forgotEmail);
        return;
    }
    setBusy(true);
    controller.accountService().forgotPassword(
        email, current([this, email](std::optional<client::AccountError> error) {
            setBusy(false);
            if (error) {
                showFailure(*error);
                return;
            }
            setMode(SignIn);
            showInfo(tr("If there's an account for %1, we've emailed a link to reset the password.").arg(email));
        }));
}

} // namespace qh::ui
