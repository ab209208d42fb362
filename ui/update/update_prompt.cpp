#include "ui/update/update_prompt.h"

#include "ui/update/update_dialog.h"
#include "update/update_controller.h"

namespace qh::ui {

UpdatePrompt::UpdatePrompt(update::UpdateController& controller, QObject* parent)
    : QObject(parent)
    , updates(controller)
{}

void UpdatePrompt::showOffer(QWidget* parent)
{
    if (!updates.offer()) {
        return;
    }
    if (dialog) {
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    dialog = new UpdateDialog(updates, *updates.offer(), parent);
    dialog->show();
}

} // namespace qh::ui
