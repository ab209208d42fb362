#pragma once

#include <QObject>
#include <QtGlobal>

#include <memory>

class QSystemTrayIcon;

namespace qh::client {
class AppController;
class AutoLock;
} // namespace qh::client

namespace qh::platform {
class HotkeyManager;
class SystemEvents;
} // namespace qh::platform

namespace qh::ui {

class AppWindow;
class QuickSearch;
class TrayMenu;

// Ties the main window to the desktop: locks on session lock, sleep and idleness, brings the
// window forward on request, follows the quick-search hotkey setting, shows the tray icon and
// menu, and on exit clears the clipboard and locks.
class DesktopShell : public QObject
{
    Q_OBJECT

public:
    // showChannel: the listening descriptor from InstanceGuard::takeShowChannel, or -1.
    DesktopShell(client::AppController& controller, AppWindow& window, qintptr showChannel = -1,
                 QObject* parent = nullptr);
    ~DesktopShell() override;

    // The desktop's signals, reachable so that their effects can be checked without a desktop.
    platform::SystemEvents& systemEvents() const { return *events; }
    platform::HotkeyManager& hotkeyManager() const { return *hotkey; }
    // Null when the desktop had no notification area at start-up.
    QSystemTrayIcon* trayIcon() const { return tray; }
    TrayMenu& trayMenu() const { return *menu; }
    QuickSearch& quickSearch() const { return *search; }

private:
    // The hotkey: quick search over whatever is in front, or the main window while locked.
    void showQuickSearch();
    void applyHotkeySetting();

    client::AppController& controller;
    AppWindow& window;
    std::unique_ptr<platform::SystemEvents> events;
    std::unique_ptr<platform::HotkeyManager> hotkey;
    std::unique_ptr<client::AutoLock> autoLock;
    std::unique_ptr<TrayMenu> menu;
    std::unique_ptr<QuickSearch> search;
    QSystemTrayIcon* tray = nullptr;
};

} // namespace qh::ui
