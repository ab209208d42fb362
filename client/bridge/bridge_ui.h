#pragma once

#include "client/bridge/bridge_question.h"

#include <functional>

namespace qh::client {

// Where the bridge asks the user: the prompts of the user interface, or a test double.
class BridgeUi
{
public:
    using Answer = std::function<void(bool allow)>;

    virtual ~BridgeUi() = default;

    // Shows the question; calls answer once, with true for allow and false for deny or close.
    virtual void ask(const BridgeQuestion& question, Answer answer) = 0;
    // Takes the shown question away without calling its answer.
    virtual void dismiss() = 0;
    // Brings the main window forward so that the user can unlock.
    virtual void bringToFront() = 0;
};

} // namespace qh::client
