#include "ui/window/app_window.h"

#include "client/core/app_controller.h"
#include "client/security/strength.h"
#include "ui/pages/setup_page.h"
#include "ui/pages/sign_in_page.h"
#include "ui/pages/status_page.h"
#include "ui/pages/unlock_page.h"
#include "ui/shell/capture_guard.h"
#include "ui/update/update_prompt.h"
#include "ui/vault/vault_page.h"
#include "ui/window/about_dialog.h"
#include "ui/window/arrival_guard.h"
#include "ui/window/widget_helpers.h"
#include "update/update_controller.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>

namespace qh::ui {

AppWindow::AppWindow(client::AppController& appController, QWidget* parent)
    : QMainWindow(parent)
    , controller(appController)
    , secretClipboard(appController.settings())
{
    setObjectName(QStringLiteral("appWindow"));
    setWindowTitle(tr("Tarnwick Passwords"));
    resize(1100, 760);
    setMinimumSize(880, 600);

    stack = new QStackedWidget(this);
    stack->setObjectName(QStringLiteral("pages"));
    setCentralWidget(stack);
    arrival = new ArrivalGuard(this);
    QCoreApplication::instance()->installEventFilter(new CaptureGuard(controller.settings(), this));
    shellState.captureExclusionAvailable = CaptureGuard::exclusionAvailable();

    signInPage = new SignInPage(controller, stack);
    unlockPage = new UnlockPage(controller, stack);
    setupPage = new SetupPage(controller, client::Strength::defaultScriptPath, stack);
    statusPage = new StatusPage(controller, stack);
    vaultPage = new VaultPage(controller, secretClipboard, stack);
    for (QWidget* page :
         {static_cast<QWidget*>(signInPage), static_cast<QWidget*>(unlockPage), static_cast<QWidget*>(setupPage),
          static_cast<QWidget*>(statusPage), static_cast<QWidget*>(vaultPage)}) {
        stack->addWidget(page);
    }

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, &AppWindow::showAbout);
    connect(signInPage, &CenteredPage::aboutRequested, this, &AppWindow::showAbout);
    connect(statusPage, &CenteredPage::aboutRequested, this, &AppWindow::showAbout);
    connect(vaultPage, &VaultPage::settingsRequested, this, &AppWindow::openSettings);

    // A copied secret does not outlive the vault it came from.
    connect(&controller, &client::AppController::phaseChanged, this, [this] {
        if (controller.state().phase != client::Phase::Unlocked) {
            secretClipboard.clearNow();
            // Nor do the settings: "Lock now" and "Sign out" leave the page behind them.
            for (SettingsDialog* settings : findChildren<SettingsDialog*>(Qt::FindDirectChildrenOnly)) {
                settings->done(QDialog::Rejected);
            }
        }
    });
    connect(&controller, &client::AppController::phaseChanged, this, &AppWindow::syncPhase);
    syncPhase();
}

void AppWindow::syncPhase()
{
    const client::PhaseState& state = controller.state();
    QWidget* target = nullptr;
    switch (state.phase) {
    case client::Phase::SignedOut:
        // Nothing the last account typed stays behind in a form, shown or not.
        signInPage->enter();
        setupPage->clear();
        unlockPage->clear();
        target = signInPage;
        break;
    case client::Phase::NeedsSetup:
        setupPage->enter();
        target = setupPage;
        break;
    case client::Phase::Locked:
        // Told again while on the page (the server was reached again): what was typed stays.
        if (stack->currentWidget() == unlockPage) {
            unlockPage->refresh();
        } else {
            unlockPage->enter();
        }
        target = unlockPage;
        break;
    case client::Phase::Unlocked:
        // Repeated announcements while open (after a refresh) must not reset what the user is doing.
        if (stack->currentWidget() != vaultPage) {
            vaultPage->enter();
        } else {
            vaultPage->refreshBanners();
        }
        target = vaultPage;
        break;
    default:
        statusPage->prepare(state);
        target = statusPage;
        break;
    }
    if (stack->currentWidget() != target) {
        stack->setCurrentWidget(target);
        arrival->arm(target);
    }
}

void AppWindow::showItem(const QString& itemId)
{
    if (controller.state().phase == client::Phase::Unlocked) {
        vaultPage->selectItem(itemId);
    }
    bringToFront(this);
}

void AppWindow::showAbout()
{
    if (!about) {
        about = new AboutDialog(this);
    }
    about->open();
    about->raise();
    about->activateWindow();
}

void AppWindow::openSettings()
{
    auto* settings = new SettingsDialog(controller, shellState, this);
    settings->setAttribute(Qt::WA_DeleteOnClose);
    settings->setWindowModality(Qt::WindowModal);
    settings->open();
}

void AppWindow::setTrayAvailable(bool available)
{
    shellState.trayAvailable = available;
}

void AppWindow::setHotkeyProblem(const QString& problem)
{
    shellState.hotkeyProblem = problem;
}

void AppWindow::setIdleTimeAvailable(bool available)
{
    shellState.idleTimeAvailable = available;
}

void AppWindow::setUpdateController(update::UpdateController* updates)
{
    auto* prompt = new UpdatePrompt(*updates, this);
    shellState.updates = prompt;
    connect(updates, &update::UpdateController::changed, vaultPage,
            [this, updates] { vaultPage->showUpdateOffer(updates->offer() ? updates->offer()->version : QString()); });
    connect(vaultPage, &VaultPage::updateRequested, prompt, [this, prompt] { prompt->showOffer(vaultPage); });
}

void AppWindow::closeEvent(QCloseEvent* event)
{
    if (shellState.trayAvailable && controller.settings().security().closeToTray) {
        hide();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    QCoreApplication::quit();
}

} // namespace qh::ui
