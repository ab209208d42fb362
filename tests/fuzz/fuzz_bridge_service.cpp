// Fuzz target: browser requests, one per line, handed to the protocol service of an unlocked vault.
// The first byte's low bit says whether the prompt allows every question. No input may crash it,
// every answer must carry the id of a request it answers, and unless a question was allowed no
// password or one-time code of the vault may leave and no save session may open.
#include "client/bridge/bridge_service.h"
#include "support/bridge_browser.h"
#include "support/controller_driver.h"
#include "support/sample_vault.h"
#include "support/scripted_bridge_ui.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace {

using qh::test::ControllerDriver;
using Json = qh::vault::OrderedJson;

constexpr auto vaultPassword = "fuzz-vault-password-Zq8";

std::unique_ptr<ControllerDriver> openVault()
{
    auto driver = std::make_unique<ControllerDriver>();
    std::vector<qh::test::SampleItem> items;
    items.emplace_back("a", 0, qh::test::loginPayload("Shop", "robin", vaultPassword, "https://shop.example.com"));
    items.emplace_back("b", 0, qh::test::loginPayload("Mail", "robin", vaultPassword, "mail.example.com"));
    items.back().payload["totp"] = "JBSWY3DPEHPK3PXP";
    items.emplace_back("c", 1, Json{{"v", 1}, {"type", "card"}, {"name", "Card"}, {"number", vaultPassword}});
    if (!driver->toUnlocked() || !qh::test::serveVault(*driver, items)) {
        std::abort();
    }
    return driver;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_bridge_service";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static std::unique_ptr<ControllerDriver> driver;
    if (size == 0) {
        return 0;
    }
    if (!driver || driver->app().state().phase != qh::client::Phase::Unlocked) {
        driver.reset();
        driver = openVault(); // an input may have locked it
    }
    qh::test::ScriptedBridgeUi ui;
    ui.autoAnswer = (data[0] & 1) != 0;
    const bool allowed = *ui.autoAnswer;
    qh::client::BridgeService service(driver->app(), ui);
    qh::test::BridgeBrowser browser(service);

    std::set<std::string> requestIds;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        try {
            const Json request = qh::vault::parseJson(line);
            if (request.is_object() && request.contains("id") && request["id"].is_string()) {
                requestIds.insert(request["id"].get<std::string>());
            }
        } catch (const std::exception&) {
        }
        browser.sendRaw(QByteArray::fromStdString(line));
        start = end + 1;
    }
    browser.close();
    // Touches of revealed items and writes of saves: their answers never matter here.
    driver->transport.pending.clear();

    for (const Json& frame : browser.frames) {
        if (!frame.is_object() || !frame.contains("type")) {
            std::abort();
        }
        if (frame.contains("id")) {
            if (!frame["id"].is_string() || requestIds.count(frame["id"].get<std::string>()) == 0) {
                std::abort();
            }
        } else {
            const std::string type = frame.value("type", "");
            if (type != "vault_locked" && type != "vault_unlocked" && type != "item_changed") {
                std::abort();
            }
        }
        if (!allowed && (frame.dump().find(vaultPassword) != std::string::npos || frame.contains("totp_code") ||
                         frame.value("type", "") == "save_phase1_response")) {
            std::abort();
        }
    }
    return 0;
}
