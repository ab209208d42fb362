#pragma once

#include "ui/shell/secret_clipboard.h"
#include "ui/dialogs/settings_dialog.h"

#include <QMainWindow>
#include <QString>

class QStackedWidget;

namespace qh::client {
class AppController;
}

namespace qh::update {
class UpdateController;
}

namespace qh::ui {

class AboutDialog;
class ArrivalGuard;
class SetupPage;
class SignInPage;
class StatusPage;
class UnlockPage;
class VaultPage;

// The application's only main window: one page per controller phase in a stack, switched
// whenever the controller announces a new phase. Reads the controller's state and calls its
// operations; never owns it.
class AppWindow : public QMainWindow
{
    Q_OBJECT

public:
    // What the desktop shell tells the window about the desktop it runs on.
    using Shell = SettingsDialog::Shell;

    explicit AppWindow(client::AppController& controller, QWidget* parent = nullptr);

    // Prepares the page of the controller's current phase, then makes it current.
    void syncPhase();
    void showItem(const QString& itemId);
    // Opens the About dialog (F1, or a page's "About" link) without blocking the window.
    void showAbout();
    // Opens the settings over the window, which stays blocked until they close.
    void openSettings();

    // The program's one secret clipboard; pages and quick search copy through it.
    SecretClipboard& clipboard() { return secretClipboard; }

    const Shell& shell() const { return shellState; }
    void setTrayAvailable(bool available);
    void setHotkeyProblem(const QString& problem);
    void setIdleTimeAvailable(bool available);
    // Offers updates from the vault page and the settings from now on.
    void setUpdateController(update::UpdateController* updates);

protected:
    // Hides to the tray when there is one and the user asked for it; otherwise quits the program.
    void closeEvent(QCloseEvent* event) override;

private:
    client::AppController& controller;
    SecretClipboard secretClipboard;
    Shell shellState;
    QStackedWidget* stack = nullptr;
    ArrivalGuard* arrival = nullptr;
    SignInPage* signInPage = nullptr;
    UnlockPage* unlockPage = nullptr;
    SetupPage* setupPage = nullptr;
    StatusPage* statusPage = nullptr;
    VaultPage* vaultPage = nullptr;
    AboutDialog* about = nullptr;
};

} // namespace qh::ui
