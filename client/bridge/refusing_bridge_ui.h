#pragma once

#include "client/bridge/bridge_ui.h"

#include <functional>

namespace qh::client {

// The application's prompts until it has real ones: every question is denied at once, so the
// browser may look up and generate but never receives a secret.
class RefusingBridgeUi : public BridgeUi
{
public:
    explicit RefusingBridgeUi(std::function<void()> showWindow);

    void ask(const BridgeQuestion& question, Answer answer) override;
    void dismiss() override;
    void bringToFront() override;

private:
    std::function<void()> showWindow;
};

} // namespace qh::client
