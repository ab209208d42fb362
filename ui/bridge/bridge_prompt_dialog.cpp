#include "ui/bridge/bridge_prompt_dialog.h"

#include "ui/window/notice_label.h"
#include "ui/window/widget_helpers.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace qh::ui {

namespace {

using client::QuestionKind;

QString questionText(QuestionKind kind)
{
    switch (kind) {
    case QuestionKind::FillPassword:
        return BridgePromptDialog::tr("Let your browser fill this password?");
    case QuestionKind::UseOneTimeCode:
        return BridgePromptDialog::tr("Let your browser use this one-time code?");
    case QuestionKind::SaveLogin:
        return BridgePromptDialog::tr("Save this login from your browser?");
    case QuestionKind::UpdateLogin:
        return BridgePromptDialog::tr("Update this login from your browser?");
    }
    return {};
}

QString allowText(QuestionKind kind)
{
    switch (kind) {
    case QuestionKind::FillPassword:
        return BridgePromptDialog::tr("Fill");
    case QuestionKind::UseOneTimeCode:
        return BridgePromptDialog::tr("Allow");
    case QuestionKind::SaveLogin:
        return BridgePromptDialog::tr("Save");
    case QuestionKind::UpdateLogin:
        return BridgePromptDialog::tr("Update");
    }
    return {};
}

} // namespace

BridgePromptDialog::BridgePromptDialog(const client::BridgeQuestion& question, std::chrono::milliseconds enableDelay)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowCloseButtonHint)
    , enableTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("bridgePrompt"));
    setWindowTitle(tr("Tarnwick Passwords"));
    setMinimumWidth(440);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(10);

    auto* questionLabel = makeLabel(questionText(question.kind), QStringLiteral("brandName"), this, true);
    questionLabel->setObjectName(QStringLiteral("bridgeQuestion"));
    layout->addWidget(questionLabel);

    QString item = question.itemName;
    if (!question.username.isEmpty()) {
        item += QStringLiteral("  ·  ") + question.username;
    }
    auto* itemLabel = makeLabel(item, QStringLiteral("subtitle"), this, true);
    itemLabel->setObjectName(QStringLiteral("bridgeItem"));
    layout->addWidget(itemLabel);

    if (!question.pageHost.isEmpty()) {
        auto* page = makeLabel(tr("Page: %1").arg(question.pageHost), QStringLiteral("hint"), this, true);
        page->setObjectName(QStringLiteral("bridgePage"));
        layout->addWidget(page);
    }

    if (question.hostMismatch) {
        auto* warning = new NoticeLabel(QStringLiteral("bridgeWarning"), this);
        showNotice(
            warning,
            question.itemHost.isEmpty()
                ? tr("This login isn't saved for that page. Only go on if you trust it.")
                : tr("This login is saved for %1, not this page. Only go on if you trust it.").arg(question.itemHost),
            NoticeLevel::Error);
        layout->addWidget(warning);
    }

    layout->addSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* deny = makeSecondaryButton(tr("Don't allow"), QStringLiteral("bridgeDeny"), this);
    deny->setDefault(true);
    deny->setAutoDefault(true);
    allowButton = makeSecondaryButton(allowText(question.kind), QStringLiteral("bridgeAllow"), this);
    allowButton->setEnabled(false);
    buttons->addWidget(deny);
    buttons->addWidget(allowButton);
    layout->addLayout(buttons);

    // Enter and Escape both deny: a key pressed in haste never lets a secret out.
    deny->setFocus(Qt::OtherFocusReason);

    connect(deny, &QPushButton::clicked, this, [this] { finish(false); });
    connect(allowButton, &QPushButton::clicked, this, [this] { finish(true); });

    // The first size of a window is worked out for the narrower width its word-wrapped labels
    // hint at; sized for the width it really gets, no gaps open between the lines.
    ensurePolished();
    const int width = std::max(minimumWidth(), sizeHint().width());
    resize(width, heightForWidth(width));

    enableTimer->setSingleShot(true);
    enableTimer->setInterval(enableDelay);
    connect(enableTimer, &QTimer::timeout, allowButton, [this] { allowButton->setEnabled(true); });
    enableTimer->start();
}

void BridgePromptDialog::reject()
{
    // QDialog's own rejection is left out: the answer is the only outcome this dialog has.
    finish(false);
}

void BridgePromptDialog::closeEvent(QCloseEvent* event)
{
    finish(false);
    QDialog::closeEvent(event);
}

void BridgePromptDialog::finish(bool allow)
{
    if (done) {
        return;
    }
    done = true;
    hide();
    emit answered(allow);
}

} // namespace qh::ui
