#include "ui/shell/desktop_shell.h"

#include "client/core/app_controller.h"
#include "client/core/settings.h"
#include "client/desktop/auto_lock.h"
#include "platform/hotkey_manager.h"
#include "platform/idle_time.h"
#include "platform/system_events.h"
#include "ui/shell/tray_menu.h"
#include "ui/vault/quick_search.h"
#include "ui/window/app_window.h"
#include "ui/window/widget_helpers.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtDebug>

namespace qh::ui {

DesktopShell::DesktopShell(client::AppController& appController, AppWindow& appWindow, qintptr showChannel,
                           QObject* parent)
    : QObject(parent)
    , controller(appController)
    , window(appWindow)
    , events(std::make_unique<platform::SystemEvents>(showChannel))
    , hotkey(std::make_unique<platform::HotkeyManager>())
    , autoLock(std::make_unique<client::AutoLock>(controller, &platform::idleMilliseconds))
{
    connect(events.get(), &platform::SystemEvents::sessionLocked, autoLock.get(), &client::AutoLock::lockForSystem);
    connect(events.get(), &platform::SystemEvents::suspending, autoLock.get(), &client::AutoLock::lockForSystem);
    connect(events.get(), &platform::SystemEvents::resumed, autoLock.get(), &client::AutoLock::checkIdle);
    connect(events.get(), &platform::SystemEvents::showRequested, this, [this] {
        qInfo("Show request received from another instance");
        bringToFront(&window);
    });
    search = std::make_unique<QuickSearch>(controller, window.clipboard());
    connect(search.get(), &QuickSearch::openItem, &window, &AppWindow::showItem);
    connect(hotkey.get(), &platform::HotkeyManager::quickSearchActivated, this, &DesktopShell::showQuickSearch);
    connect(hotkey.get(), &platform::HotkeyManager::problemChanged, &window, &AppWindow::setHotkeyProblem);
    // A shortcut of the desktop's own settings running the program with --quick-search.
    connect(events.get(), &platform::SystemEvents::quickSearchRequested, this, [this] {
        qInfo("Quick search request received from another instance");
        showQuickSearch();
    });
    window.setIdleTimeAvailable(platform::idleTimeAvailable());

    connect(&controller.settings(), &client::Settings::changed, this, &DesktopShell::applyHotkeySetting);
    applyHotkeySetting();

    menu = std::make_unique<TrayMenu>(controller, &window);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray = new QSystemTrayIcon(appIcon(), this);
        tray->setObjectName(QStringLiteral("trayIcon"));
        tray->setContextMenu(menu->menu());
        tray->setToolTip(menu->toolTip());
        connect(menu.get(), &TrayMenu::toolTipChanged, tray, &QSystemTrayIcon::setToolTip);
        connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                bringToFront(&window);
            }
        });
        tray->show();
    }
    window.setTrayAvailable(tray != nullptr);

    // Before the clipboard hands its content to a clipboard manager at exit, and before the
    // session's keys go away with the process.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        window.clipboard().clearNow();
        controller.lock(QString());
    });
}

DesktopShell::~DesktopShell()
{
    // The icon goes before the menu it borrows.
    delete tray;
    tray = nullptr;
    menu.reset();
    search.reset();
    autoLock.reset();
    hotkey.reset();
    events.reset();
}

void DesktopShell::showQuickSearch()
{
    if (controller.state().phase != client::Phase::Unlocked) {
        bringToFront(&window); // unlocking comes first
        return;
    }
    search->dismiss();
    search->refreshResults();
    search->adjustSize();
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        search->move(area.left() + (area.width() - search->width()) / 2, area.top() + area.height() / 4);
    }
    search->show();
    search->raise();
    search->activateWindow();
    search->queryField()->setFocus(Qt::ActiveWindowFocusReason);
}

void DesktopShell::applyHotkeySetting()
{
    window.setHotkeyProblem(hotkey->setHotkeyEnabled(controller.settings().security().quickSearch));
}

} // namespace qh::ui
