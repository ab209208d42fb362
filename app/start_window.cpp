#include "app/start_window.h"

#include "app/application_identity.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace qh::client {

StartWindow::StartWindow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("startWindow"));
    setWindowTitle(applicationName);
    resize(480, 320);

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(applicationName, this);
    title->setObjectName(QStringLiteral("startTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto* version = new QLabel(QStringLiteral("Version %1").arg(applicationVersion), this);
    version->setObjectName(QStringLiteral("startVersion"));
    version->setAlignment(Qt::AlignCenter);
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("startStatus"));
    status->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(title);
    layout->addWidget(version);
    layout->addWidget(status);
    layout->addStretch();
}

void StartWindow::bringToFront()
{
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void StartWindow::setStatusText(const QString& text)
{
    status->setText(text);
}

void StartWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit closed();
}

} // namespace qh::client
