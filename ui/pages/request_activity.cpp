#include "ui/pages/request_activity.h"

#include "ui/window/widget_helpers.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace qh::ui {

RequestActivity::RequestActivity(const QString& objectName, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    bar = new QProgressBar(this);
    bar->setObjectName(objectName);
    bar->setRange(0, 0); // moves without a known end
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setAccessibleName(tr("Waiting for Tarnwick"));
    row->addWidget(bar, 1, Qt::AlignVCenter);
    cancel = makeQuietButton(tr("Cancel"), QStringLiteral("cancelRequest"), this);
    row->addWidget(cancel);
    hide();

    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &RequestActivity::timedOut);
    connect(cancel, &QPushButton::clicked, this, &RequestActivity::cancelled);
}

void RequestActivity::start()
{
    timer->start(timeoutMs);
    show();
    if (isVisible()) {
        cancel->setFocus();
    }
}

void RequestActivity::stop()
{
    timer->stop();
    hide();
}

void RequestActivity::setTimeout(int milliseconds)
{
    timeoutMs = milliseconds;
}

bool RequestActivity::running() const
{
    return timer->isActive();
}

} // namespace qh::ui
