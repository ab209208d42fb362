#include "ui/bridge/bridge_prompt.h"

#include "ui/window/widget_helpers.h"

#include <utility>

namespace qh::ui {

BridgePrompt::BridgePrompt(QWidget* window, std::chrono::milliseconds enableDelay)
    : window(window)
    , enableDelay(enableDelay)
{}

BridgePrompt::~BridgePrompt()
{
    delete dialog.data();
}

void BridgePrompt::ask(const client::BridgeQuestion& question, Answer answer)
{
    dismiss();
    // No parent: the prompt must show even while the main window is hidden in the tray.
    auto* shown = new BridgePromptDialog(question, enableDelay);
    shown->setAttribute(Qt::WA_DeleteOnClose);
    dialog = shown;
    QObject::connect(shown, &BridgePromptDialog::answered, shown, [shown, answer = std::move(answer)](bool allow) {
        shown->deleteLater();
        answer(allow);
    });
    shown->show();
    shown->raise();
    shown->activateWindow();
}

void BridgePrompt::dismiss()
{
    if (!dialog) {
        return;
    }
    // Blocked first: hiding or deleting it must not answer a question the service already took back.
    dialog->blockSignals(true);
    dialog->hide();
    dialog->deleteLater();
    dialog = nullptr;
}

void BridgePrompt::bringToFront()
{
    qh::ui::bringToFront(window);
}

} // namespace qh::ui
