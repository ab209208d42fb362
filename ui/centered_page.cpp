#include "ui/centered_page.h"

#include "ui/widget_helpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qh::ui {

CenteredPage::CenteredPage(QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);

    auto* content = new QWidget(this);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(24, 32, 24, 32);
    row->setSpacing(0);

    columnWidget = new QWidget(content);
    columnWidget->setMinimumWidth(320);
    columnWidget->setMaximumWidth(420);
    layout = new QVBoxLayout(columnWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeBrandMark(56, columnWidget));
    layout->addSpacing(24);

    row->addStretch(1);
    row->addWidget(columnWidget, 100, Qt::AlignVCenter);
    row->addStretch(1);
    setWidget(content);
}

QLabel* CenteredPage::addCenteredLabel(const QString& text, const QString& kind, const QString& objectName,
                                       Qt::TextFormat format)
{
    auto* label = makeLabel(text, kind, columnWidget, true);
    label->setObjectName(objectName);
    label->setTextFormat(format);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    return label;
}

QVBoxLayout* CenteredPage::addForm()
{
    auto* form = new QWidget(columnWidget);
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    layout->addWidget(form);
    return rows;
}

} // namespace qh::ui
