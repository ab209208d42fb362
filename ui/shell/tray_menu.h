#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace qh::client {
class AppController;
}

namespace qh::ui {

// The notification-area menu and tool tip, kept in step with the controller's phase. Built
// whether or not the desktop has a notification area, so it can be checked anywhere.
class TrayMenu : public QObject
{
    Q_OBJECT

public:
    TrayMenu(client::AppController& controller, QWidget* window, QObject* parent = nullptr);
    ~TrayMenu() override;

    QMenu* menu() const { return contextMenu.get(); }
    QString toolTip() const;

signals:
    void toolTipChanged(const QString& toolTip);

private:
    void followPhase();

    client::AppController& controller;
    // A menu has no widget parent here; the tray only borrows it.
    std::unique_ptr<QMenu> contextMenu;
    QAction* lockAction = nullptr;
};

} // namespace qh::ui
