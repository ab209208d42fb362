#include "ui/window/sign_out_confirm.h"

#include "ui/window/widget_helpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh::ui {

SignOutConfirm::SignOutConfirm(const QString& prefix, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(prefix + QStringLiteral("Confirm"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(8);
    QLabel* question = makeLabel(tr("Sign out? The copy of your vault saved on this computer is deleted, so it can't "
                                    "be opened offline until you sign in again."),
                                 QStringLiteral("subtitle"), this, true);
    question->setObjectName(prefix + QStringLiteral("Question"));
    question->setTextFormat(Qt::PlainText);
    column->addWidget(question);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* leave = makeSecondaryButton(tr("Sign out"), prefix + QStringLiteral("Yes"), this);
    stay = makeQuietButton(tr("Stay signed in"), prefix + QStringLiteral("No"), this);
    buttons->addWidget(leave);
    buttons->addWidget(stay);
    buttons->addStretch(1);
    column->addLayout(buttons);
    hide();

    connect(leave, &QPushButton::clicked, this, [this] {
        hide();
        emit confirmed();
    });
    connect(stay, &QPushButton::clicked, this, [this] {
        hide();
        emit declined();
    });
}

void SignOutConfirm::ask()
{
    show();
    // A second press of Enter or Space, meant for the button before, must not sign out.
    stay->setFocus(Qt::OtherFocusReason);
}

void SignOutConfirm::dismiss()
{
    hide();
}

} // namespace qh::ui
