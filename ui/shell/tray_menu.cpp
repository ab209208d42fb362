#include "ui/shell/tray_menu.h"

#include "client/core/app_controller.h"
#include "ui/window/widget_helpers.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPointer>

namespace qh::ui {

TrayMenu::TrayMenu(client::AppController& appController, QWidget* window, QObject* parent)
    : QObject(parent)
    , controller(appController)
    , contextMenu(std::make_unique<QMenu>())
{
    contextMenu->setObjectName(QStringLiteral("trayMenu"));
    QAction* open = contextMenu->addAction(tr("Open Tarnwick Passwords"));
    open->setObjectName(QStringLiteral("trayOpen"));
    connect(open, &QAction::triggered, this, [target = QPointer<QWidget>(window)] {
        if (target) {
            bringToFront(target);
        }
    });
    contextMenu->addSeparator();
    lockAction = contextMenu->addAction(tr("Lock"));
    lockAction->setObjectName(QStringLiteral("trayLock"));
    connect(lockAction, &QAction::triggered, this, [this] { controller.lock(QString()); });
    contextMenu->addSeparator();
    QAction* quit = contextMenu->addAction(tr("Quit"));
    quit->setObjectName(QStringLiteral("trayQuit"));
    connect(quit, &QAction::triggered, this, [] { QCoreApplication::quit(); });

    connect(&controller, &client::AppController::phaseChanged, this, &TrayMenu::followPhase);
    followPhase();
}

TrayMenu::~TrayMenu() = default;

QString TrayMenu::toolTip() const
{
    return controller.state().phase == client::Phase::Unlocked ? tr("Tarnwick Passwords: unlocked")
                                                               : tr("Tarnwick Passwords: locked");
}

void TrayMenu::followPhase()
{
    lockAction->setEnabled(controller.state().phase == client::Phase::Unlocked);
    emit toolTipChanged(toolTip());
}

} // namespace qh::ui
