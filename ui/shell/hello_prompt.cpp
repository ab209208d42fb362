#include "ui/shell/hello_prompt.h"

#include "ui/window/widget_helpers.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh::ui {

HelloPrompt::HelloPrompt(client::SecretServiceKeystore::Purpose purpose, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("helloPrompt"));
    setWindowTitle(tr("Confirm it's you"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(10);
    layout->addWidget(makeLabel(tr("Confirm it's you"), QStringLiteral("title"), this));
    const bool unlocking = purpose == client::SecretServiceKeystore::Purpose::Unlock;
    auto* text = makeLabel(unlocking ? tr("Unlock your vault with the key kept in this computer's keyring?")
                                     : tr("Keep a key in this computer's keyring that unlocks your vault without the "
                                          "master password? Anyone using your desktop session could then unlock it."),
                           QStringLiteral("subtitle"), this, true);
    text->setMinimumWidth(380);
    layout->addWidget(text);
    layout->addSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = makeQuietButton(tr("Cancel"), QStringLiteral("helloCancel"), this);
    auto* confirm =
        makePrimaryButton(unlocking ? tr("Unlock") : tr("Turn on"), QStringLiteral("helloConfirm"), this);
    confirm->setMinimumWidth(120);
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
}

void HelloPrompt::ask(quintptr window, client::SecretServiceKeystore::Purpose purpose, std::function<void(bool)> answer)
{
    QWidget* owner = nullptr;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (candidate->internalWinId() != 0 && quintptr(candidate->winId()) == window) {
            owner = candidate;
        }
    }
    auto* prompt = new HelloPrompt(purpose, owner);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    connect(prompt, &QDialog::finished, prompt,
            [answer = std::move(answer)](int result) { answer(result == QDialog::Accepted); });
    prompt->show();
    prompt->raise();
    prompt->activateWindow();
}

} // namespace qh::ui
