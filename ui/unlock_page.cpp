#include "ui/unlock_page.h"

#include "client/app_controller.h"
#include "ui/notice_label.h"
#include "ui/secret_field.h"
#include "ui/widget_helpers.h"
#include "vault/server_time.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh::ui {

UnlockPage::UnlockPage(client::AppController& appController, QWidget* parent)
    : CenteredPage(parent)
    , controller(appController)
{
    setObjectName(QStringLiteral("unlockPage"));
    auto* layout = columnLayout();

    addCenteredLabel(tr("Unlock your vault"), QStringLiteral("title"), QStringLiteral("unlockTitle"));
    layout->addSpacing(8);
    accountLabel =
        addCenteredLabel(QString(), QStringLiteral("subtitle"), QStringLiteral("unlockAccount"), Qt::PlainText);
    accountLabel->hide();
    layout->addSpacing(20);

    QVBoxLayout* rows = addForm();
    QWidget* form = rows->parentWidget();
    offlineNotice = new NoticeLabel(QStringLiteral("unlockOffline"), form);
    rows->addWidget(offlineNotice);
    readOnlyNotice = new NoticeLabel(QStringLiteral("unlockReadOnly"), form);
    rows->addWidget(readOnlyNotice);
    errorNotice = new NoticeLabel(QStringLiteral("unlockError"), form);
    rows->addWidget(errorNotice);
    password = new SecretField(QStringLiteral("masterPassword"), form);
    addLabelledInput(rows, tr("Master password"), password);
    unlockButton = makePrimaryButton(tr("Unlock"), QStringLiteral("unlock"), form);
    rows->addWidget(unlockButton);
    auto* signOut = makeQuietButton(tr("Sign out"), QStringLiteral("unlockSignOut"), form);
    rows->addWidget(signOut, 0, Qt::AlignHCenter);

    connect(password->lineEdit(), &QLineEdit::textChanged, this, &UnlockPage::updateUnlockButton);
    connect(password->lineEdit(), &QLineEdit::returnPressed, this, &UnlockPage::submit);
    connect(unlockButton, &QPushButton::clicked, this, &UnlockPage::submit);
    connect(signOut, &QPushButton::clicked, &controller, &client::AppController::signOut);
    updateUnlockButton();
}

void UnlockPage::enter()
{
    busy = false;
    password->reset();
    unlockButton->setText(tr("Unlock"));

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
    isPaused = status && !status->unlockAllowed;
    clearNotice(readOnlyNotice);
    clearNotice(errorNotice);
    if (isPaused) {
        QString message = status->message.value_or(tr("Unlocking is paused."));
        if (status->until) {
            message += tr(" Try again after %1.").arg(client::formatServerTime(*status->until));
        }
        showNotice(errorNotice, message, NoticeLevel::Error);
    } else {
        if (status && status->readOnly) {
            showNotice(readOnlyNotice,
                       status->message.value_or(
                           tr("Your account is read-only: you can open and copy, but not change, items.")),
                       NoticeLevel::Warning);
        }
        if (const QString message = controller.state().message; !message.isEmpty()) {
            showNotice(errorNotice, message, NoticeLevel::Error);
        }
    }
    password->setEnabled(!isPaused);
    password->setFocus();
    updateUnlockButton();
}

void UnlockPage::updateUnlockButton()
{
    unlockButton->setEnabled(!password->lineEdit()->text().isEmpty() && !busy && !isPaused);
}

void UnlockPage::submit()
{
    const QString masterPassword = password->lineEdit()->text();
    if (busy || isPaused || masterPassword.isEmpty()) {
        return;
    }
    busy = true;
    clearNotice(errorNotice);
    unlockButton->setText(tr("Unlocking…"));
    updateUnlockButton();
    password->setEnabled(false);
    controller.unlock(masterPassword, whileAlive(this, [this](const QString& error) {
                          busy = false;
                          unlockButton->setText(tr("Unlock"));
                          password->setEnabled(!isPaused);
                          password->lineEdit()->clear();
                          password->setFocus();
                          updateUnlockButton();
                          if (!error.isEmpty()) {
                              showNotice(errorNotice, error, NoticeLevel::Error);
                          }
                      }));
}

} // namespace qh::ui
