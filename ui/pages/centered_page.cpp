#include "ui/pages/centered_page.h"

#include "ui/window/widget_helpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh::ui {

CenteredPage::CenteredPage(QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The area itself would be a Tab stop that shows nothing; it still scrolls to the focused input.
    setFocusPolicy(Qt::NoFocus);

    auto* content = new QWidget(this);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(24, 24, 24, 8);
    rows->setSpacing(0);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    columnWidget = new QWidget(content);
    columnWidget->setMinimumWidth(320);
    columnWidget->setMaximumWidth(420);
    layout = new QVBoxLayout(columnWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeBrandMark(56, columnWidget));
    layout->addSpacing(16);

    row->addStretch(1);
    row->addWidget(columnWidget, 100, Qt::AlignVCenter);
    row->addStretch(1);
    rows->addLayout(row, 1);

    footer = new QWidget(content);
    auto* links = new QHBoxLayout(footer);
    links->setContentsMargins(0, 12, 0, 0);
    links->addStretch(1);
    links->addStretch(1);
    footer->hide();
    rows->addWidget(footer);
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

QPushButton* CenteredPage::addAboutLink(const QString& objectName)
{
    auto* link = makeQuietButton(tr("About"), objectName, footer);
    auto* links = static_cast<QHBoxLayout*>(footer->layout());
    links->insertWidget(links->count() - 1, link);
    footer->show();
    connect(link, &QPushButton::clicked, this, &CenteredPage::aboutRequested);
    return link;
}

} // namespace qh::ui
