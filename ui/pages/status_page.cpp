#include "ui/pages/status_page.h"

#include "client/core/app_controller.h"
#include "ui/window/notice_label.h"
#include "ui/window/sign_out_confirm.h"
#include "ui/window/widget_helpers.h"
#include "vault/server_time.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh::ui {

namespace {

QString localDate(const QString& serverTime)
{
    const auto parsed = client::parseServerTime(serverTime);
    return parsed ? QLocale().toString(parsed->toLocalTime().date(), QLocale::LongFormat) : serverTime;
}

} // namespace

StatusPage::StatusPage(client::AppController& controller, QWidget* parent)
    : CenteredPage(parent)
{
    setObjectName(QStringLiteral("statusPage"));
    auto* layout = columnLayout();

    title = addCenteredLabel(QString(), QStringLiteral("title"), QStringLiteral("statusTitle"));
    layout->addSpacing(8);
    message = addCenteredLabel(QString(), QStringLiteral("subtitle"), QStringLiteral("statusMessage"), Qt::PlainText);
    layout->addSpacing(20);

    auto* notes = new QVBoxLayout;
    notes->setSpacing(12);
    detail = new NoticeLabel(QStringLiteral("statusDetail"), column());
    notes->addWidget(detail);
    hint = makeLabel(QString(), QStringLiteral("hint"), column(), true);
    hint->setObjectName(QStringLiteral("statusHint"));
    hint->setAlignment(Qt::AlignHCenter);
    notes->addWidget(hint);
    layout->addLayout(notes);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 12, 0, 0);
    buttons->setSpacing(10);
    retry = makePrimaryButton(tr("Try again"), QStringLiteral("statusRetry"), column());
    buttons->addWidget(retry);
    signOut = makeSecondaryButton(tr("Sign out"), QStringLiteral("statusSignOut"), column());
    buttons->addWidget(signOut);
    // Signing out deletes the vault's copy on this computer, and on a suspended account "Sign out"
    // is the first action the keyboard lands on: it asks first, as everywhere else.
    signOutConfirm = new SignOutConfirm(QStringLiteral("statusSignOut"), column());
    buttons->addWidget(signOutConfirm);
    layout->addLayout(buttons);

    connect(retry, &QPushButton::clicked, &controller, &client::AppController::start);
    connect(signOut, &QPushButton::clicked, signOutConfirm, &SignOutConfirm::ask);
    connect(signOutConfirm, &SignOutConfirm::confirmed, &controller, &client::AppController::signOut);
    connect(signOutConfirm, &SignOutConfirm::declined, signOut, [this] { signOut->setFocus(); });
    addAboutLink(QStringLiteral("statusAbout"));
}

void StatusPage::prepare(const client::PhaseState& state)
{
    clearNotice(detail);
    hint->clear();
    hint->hide();
    message->show();
    retry->hide();
    signOut->hide();
    signOutConfirm->dismiss();

    switch (state.phase) {
    case client::Phase::AccountClosed:
        if (state.erased) {
            title->setText(tr("This Passwords account was deleted"));
            message->setText(state.message.isEmpty()
                                 ? tr("Its vault was erased, and the copy on this PC has been removed.")
                                 : state.message);
        } else {
            title->setText(tr("Your Passwords access is suspended"));
            message->setText(state.message.isEmpty()
                                 ? tr("Your vault is kept, but it can't be opened while the suspension lasts.")
                                 : state.message);
        }
        if (state.deletionDueAt) {
            showNotice(detail, tr("Scheduled for deletion on %1.").arg(localDate(*state.deletionDueAt)),
                       NoticeLevel::Warning);
        }
        hint->setText(tr("If you think this is a mistake, contact Tarnwick support."));
        hint->show();
        signOut->show();
        break;
    case client::Phase::Maintenance:
        title->setText(tr("Down for maintenance"));
        message->setText(state.message);
        if (state.until) {
            hint->setText(tr("Expected back by %1.").arg(client::formatServerTime(*state.until)));
            hint->show();
        }
        retry->show();
        break;
    case client::Phase::StartFailed:
        title->setText(tr("Passwords couldn't start"));
        message->setText(state.message);
        retry->show();
        signOut->show();
        break;
    default:
        title->setText(tr("Loading…"));
        message->hide();
        break;
    }
    // The keyboard starts on the page's first action, not on the footer.
    if (!retry->isHidden()) {
        retry->setFocus();
    } else if (!signOut->isHidden()) {
        signOut->setFocus();
    }
}

} // namespace qh::ui
