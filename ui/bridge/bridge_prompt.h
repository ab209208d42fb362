#pragma once

#include "client/bridge/bridge_ui.h"
#include "ui/bridge/bridge_prompt_dialog.h"

#include <QPointer>

#include <chrono>

class QWidget;

namespace qh::ui {

// The bridge's questions as prompts on the desktop, one at a time; the service decides what to
// ask and for how long, and takes a question away through dismiss.
class BridgePrompt : public client::BridgeUi
{
public:
    explicit BridgePrompt(QWidget* window,
                          std::chrono::milliseconds enableDelay = BridgePromptDialog::defaultEnableDelay);
    ~BridgePrompt() override;

    BridgePrompt(const BridgePrompt&) = delete;
    BridgePrompt& operator=(const BridgePrompt&) = delete;

    void ask(const client::BridgeQuestion& question, Answer answer) override;
    void dismiss() override;
    void bringToFront() override;

private:
    QWidget* window;
    QPointer<BridgePromptDialog> dialog;
    std::chrono::milliseconds enableDelay;
};

} // namespace qh::ui
