#include "client/bridge/refusing_bridge_ui.h"

#include <utility>

namespace qh::client {

RefusingBridgeUi::RefusingBridgeUi(std::function<void()> showWindow)
    : showWindow(std::move(showWindow))
{}

void RefusingBridgeUi::ask(const BridgeQuestion& /*question*/, Answer answer)
{
    answer(false);
}

void RefusingBridgeUi::dismiss() {}

void RefusingBridgeUi::bringToFront()
{
    if (showWindow) {
        showWindow();
    }
}

} // namespace qh::client
