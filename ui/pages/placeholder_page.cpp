#include "ui/pages/placeholder_page.h"

#include "ui/window/notice_label.h"
#include "ui/window/widget_helpers.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh::ui {

PlaceholderPage::PlaceholderPage(const QString& objectName, const QString& title, const QString& subtitle,
                                 const QString& unavailable, QWidget* parent)
    : CenteredPage(parent)
{
    setObjectName(objectName);
    auto* layout = columnLayout();

    addCenteredLabel(title, QStringLiteral("title"), objectName + QStringLiteral("Title"));
    layout->addSpacing(8);
    addCenteredLabel(subtitle, QStringLiteral("subtitle"));
    layout->addSpacing(20);

    auto* notes = new QVBoxLayout;
    notes->setSpacing(12);
    accountLabel = makeLabel(QString(), QStringLiteral("subtitle"), column(), true);
    accountLabel->setObjectName(objectName + QStringLiteral("Account"));
    accountLabel->setTextFormat(Qt::PlainText);
    accountLabel->setAlignment(Qt::AlignHCenter);
    accountLabel->hide();
    notes->addWidget(accountLabel);
    conditionNotice = new NoticeLabel(objectName + QStringLiteral("Condition"), column());
    notes->addWidget(conditionNotice);
    notice = new NoticeLabel(objectName + QStringLiteral("Notice"), column());
    notes->addWidget(notice);
    auto* unavailableLabel = makeLabel(unavailable, QStringLiteral("hint"), column(), true);
    unavailableLabel->setAlignment(Qt::AlignHCenter);
    notes->addWidget(unavailableLabel);
    layout->addLayout(notes);

    actions = new QWidget(column());
    auto* buttons = new QVBoxLayout(actions);
    buttons->setContentsMargins(0, 20, 0, 0);
    buttons->setSpacing(10);
    actions->hide();
    layout->addWidget(actions);
}

QPushButton* PlaceholderPage::addPrimaryButton(const QString& text, const QString& objectName)
{
    auto* button = makePrimaryButton(text, objectName, actions);
    actions->layout()->addWidget(button);
    actions->show();
    return button;
}

QPushButton* PlaceholderPage::addQuietButton(const QString& text, const QString& objectName)
{
    auto* button = makeQuietButton(text, objectName, actions);
    actions->layout()->addWidget(button);
    actions->layout()->setAlignment(button, Qt::AlignHCenter);
    actions->show();
    return button;
}

void PlaceholderPage::prepare(const QString& account, const QString& message)
{
    accountLabel->setText(tr("Signed in as %1").arg(account));
    accountLabel->setVisible(!account.isEmpty());
    showNotice(notice, message, NoticeLevel::Error);
}

void PlaceholderPage::setCondition(const QString& condition)
{
    showNotice(conditionNotice, condition, NoticeLevel::Warning);
}

} // namespace qh::ui
