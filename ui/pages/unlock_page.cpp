#include "ui/pages/unlock_page.h"

#include "client/access/vault_api.h"
#include "client/core/app_controller.h"
#include "bridge-common/qt_wipe.h"
#include "ui/window/notice_label.h"
#include "ui/window/secret_field.h"
#include "ui/window/sign_out_confirm.h"
#include "ui/window/widget_helpers.h"
#include "vault/server_time.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace qh::ui {

namespace {

// A pause without a known end is checked on this often; one ending is checked no sooner than
// this after the last look, so that a clock running ahead of the server's cannot flood it.
constexpr qint64 unknownPauseCheckMs = 60 * 1000;
constexpr qint64 soonestCheckMs = 1000;

QString pauseMessage(const client::AccountStatus& status)
{
    // The pause holds on every device of the account: one that saw no wrong password says why.
    QString message = status.message.value_or(
        UnlockPage::tr("Unlocking is paused after too many wrong master passwords, on this or another device."));
    if (status.until) {
        message += UnlockPage::tr(" Try again after %1.").arg(client::formatServerTime(*status.until));
    }
    return message;
}

} // namespace

UnlockPage::UnlockPage(client::AppController& appController, QWidget* parent)
    : CenteredPage(parent)
    , controller(appController)
    , vaultApi(std::make_unique<client::VaultApi>(appController.api()))
{
    setObjectName(QStringLiteral("unlockPage"));
    pauseEnd = new QTimer(this);
    pauseEnd->setSingleShot(true);
    connect(pauseEnd, &QTimer::timeout, this, [this] {
        busy = true;
        checkStatus(false);
    });
    auto* layout = columnLayout();

    addCenteredLabel(tr("Unlock your vault"), QStringLiteral("title"), QStringLiteral("unlockTitle"));
    layout->addSpacing(8);
    accountLabel =
        addCenteredLabel(QString(), QStringLiteral("subtitle"), QStringLiteral("unlockAccount"), Qt::PlainText);
    accountLabel->hide();
    layout->addSpacing(8);

    QVBoxLayout* rows = addForm();
    form = rows->parentWidget();
    // While the field is shut the form itself holds the keyboard, which would otherwise fall to
    // "Sign out", where Space signs out. Only code gives it the keyboard: no Tab stop.
    form->setFocusPolicy(Qt::ClickFocus);
    QVBoxLayout* notes = addNoticeSlot(rows, form, QStringLiteral("unlockNotices"));
    offlineNotice = new NoticeLabel(QStringLiteral("unlockOffline"), form);
    notes->addWidget(offlineNotice);
    readOnlyNotice = new NoticeLabel(QStringLiteral("unlockReadOnly"), form);
    notes->addWidget(readOnlyNotice);
    errorNotice = new NoticeLabel(QStringLiteral("unlockError"), form);
    notes->addWidget(errorNotice);
    password = new SecretField(QStringLiteral("masterPassword"), form);
    addLabelledInput(rows, tr("Master password"), password);
    unlockButton = makePrimaryButton(tr("Unlock"), QStringLiteral("unlock"), form);
    rows->addWidget(unlockButton);
    helloButton = makeSecondaryButton(tr("Unlock with Windows Hello"), QStringLiteral("unlockHello"), form);
    helloButton->setMinimumHeight(42);
    rows->addWidget(helloButton);
    auto* signOut = makeQuietButton(tr("Sign out"), QStringLiteral("unlockSignOut"), form);
    rows->addWidget(signOut, 0, Qt::AlignHCenter);
    signOutConfirm = new SignOutConfirm(QStringLiteral("unlockSignOut"), form);
    rows->addWidget(signOutConfirm);

    connect(password->lineEdit(), &QLineEdit::textChanged, this, &UnlockPage::updateUnlockButton);
    connect(password->lineEdit(), &QLineEdit::textEdited, this, [this] {
        if (attemptError) {
            attemptError = false;
            clearNotice(errorNotice);
        }
    });
    connect(password->lineEdit(), &QLineEdit::returnPressed, this, &UnlockPage::submit);
    connect(unlockButton, &QPushButton::clicked, this, &UnlockPage::submit);
    connect(helloButton, &QPushButton::clicked, this, &UnlockPage::submitHello);
    connect(signOut, &QPushButton::clicked, signOutConfirm, &SignOutConfirm::ask);
    connect(signOutConfirm, &SignOutConfirm::confirmed, &controller, &client::AppController::signOut);
    connect(signOutConfirm, &SignOutConfirm::declined, this, [this, signOut] {
        if (password->isEnabled()) {
            password->setFocus();
        } else {
            signOut->setFocus();
        }
    });
    updateUnlockButton();
}

UnlockPage::~UnlockPage() = default;

void UnlockPage::setClock(Clock now)
{
    clock = std::move(now);
}

void UnlockPage::clear()
{
    ++generation; // answers to an attempt or a check from before change nothing now
    busy = false;
    isPaused = false;
    attemptError = false;
    pauseEnd->stop();
    password->reset();
    password->setEnabled(true);
    unlockButton->setText(tr("Unlock"));
    clearNotice(errorNotice);
    signOutConfirm->dismiss();
    updateUnlockButton();
}

void UnlockPage::enter()
{
    clear();
    showStanding();
    if (const QString message = controller.state().message; !message.isEmpty() && !isPaused) {
        showNotice(errorNotice, message, NoticeLevel::Error);
    }
    password->setFocus();
    updateUnlockButton();
}

void UnlockPage::refresh()
{
    showStanding();
    updateUnlockButton();
}

void UnlockPage::showStanding()
{
    const QString email = controller.displayEmail();
    accountLabel->setText(tr("Signed in as %1").arg(email));
    accountLabel->setVisible(!email.isEmpty());
    if (controller.offline()) {
        showNotice(offlineNotice,
                   tr("You're offline. Unlock opens the copy saved on this PC, read-only, until Passwords can sync "
                      "again."),
                   NoticeLevel::Info);
    } else {
        clearNotice(offlineNotice);
    }

    const auto& status = controller.status();
    clearNotice(readOnlyNotice);
    if (status && !status->unlockAllowed) {
        if (!isPaused) {
            pause(*status, false);
        }
    } else if (status && status->readOnly) {
        showNotice(readOnlyNotice,
                   status->message.value_or(
                       tr("Your account is read-only: you can open and copy, but not change, items.")),
                   NoticeLevel::Warning);
    }
}

void UnlockPage::refocus()
{
    if (!isVisible()) {
        return;
    }
    if (helloButton->isVisible() && helloButton->isEnabled()) {
        helloButton->setFocus(Qt::OtherFocusReason);
    } else if (password->isEnabled()) {
        password->setFocus();
    } else {
        form->setFocus();
    }
}

void UnlockPage::updateUnlockButton()
{
    unlockButton->setEnabled(!password->lineEdit()->text().isEmpty() && !busy && !isPaused);
    helloButton->setVisible(controller.hello().canUnlock(
                                controller.accountId() ? std::optional(controller.accountId()->toStdString())
                                                       : std::nullopt) &&
                            !isPaused);
    helloButton->setEnabled(!busy);
}

void UnlockPage::submitHello()
{
    if (busy || isPaused) {
        return;
    }
    busy = true;
    attemptError = false;
    clearNotice(errorNotice);
    // The disabled button would hand the keyboard on to "Sign out", where Enter signs out.
    if (helloButton->hasFocus()) {
        form->setFocus();
    }
    updateUnlockButton();
    controller.unlockWithHello(window()->winId(),
                               whileAlive(this, [this, attempt = generation](const QString& error) {
                                   if (attempt != generation) {
                                       return;
                                   }
                                   busy = false;
                                   updateUnlockButton();
                                   if (!error.isEmpty()) {
                                       showNotice(errorNotice, error, NoticeLevel::Error);
                                       attemptError = true;
                                   }
                                   refocus(); // a cancelled prompt says nothing, and is retried from here
                               }));
}

void UnlockPage::submit()
{
    if (busy || isPaused || password->lineEdit()->text().isEmpty()) {
        return;
    }
    busy = true;
    attemptError = false;
    clearNotice(errorNotice);
    unlockButton->setText(tr("Unlocking…"));
    password->setEnabled(false);
    form->setFocus();
    // The field lets go of the master password now, undo history included; the copy handed on
    // is zeroed once the controller has taken its own.
    QString masterPassword = password->take();
    updateUnlockButton();
    controller.unlock(masterPassword, whileAlive(this, [this, attempt = generation](const QString& error) {
                          if (attempt != generation) {
                              return;
                          }
                          unlockButton->setText(tr("Unlock"));
                          if (error.isEmpty()) {
                              busy = false;
                              password->setEnabled(true);
                              updateUnlockButton();
                              return;
                          }
                          showNotice(errorNotice, error, NoticeLevel::Error);
                          attemptError = true;
                          if (controller.offline()) {
                              resume();
                              return;
                          }
                          checkStatus(true);
                      }));
    client::wipe(masterPassword);
}

void UnlockPage::checkStatus(bool afterAttempt)
{
    vaultApi->status(
        whileAlive(this, [this, afterAttempt, attempt = generation](client::Result<client::AccountStatus> status) {
            if (attempt != generation) {
                return;
            }
            if (status && !status.value().unlockAllowed) {
                pause(status.value(), afterAttempt);
                return;
            }
            if (!afterAttempt) {
                // The pause is over: its notice no longer describes anything.
                clearNotice(errorNotice);
            }
            resume();
        }));
}

void UnlockPage::pause(const client::AccountStatus& status, bool afterAttempt)
{
    busy = false;
    isPaused = true;
    // After an attempt its own message tells what happened, the pause and its end included.
    if (!afterAttempt) {
        attemptError = false;
        showNotice(errorNotice, pauseMessage(status), NoticeLevel::Error);
    }
    password->setEnabled(false);
    form->setFocus();
    updateUnlockButton();

    qint64 wait = unknownPauseCheckMs;
    if (status.until) {
        if (const auto end = client::parseServerTime(*status.until)) {
            wait = clock().msecsTo(*end);
        }
    }
    // Far-off ends are looked at again within the hour; QTimer counts in int milliseconds.
    pauseEnd->start(int(std::clamp<qint64>(wait, soonestCheckMs, 60 * unknownPauseCheckMs)));
}

void UnlockPage::resume()
{
    busy = false;
    isPaused = false;
    pauseEnd->stop();
    password->setEnabled(true);
    if (isVisible()) {
        password->setFocus();
    }
    updateUnlockButton();
}

} // namespace qh::ui
