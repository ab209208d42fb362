// Fuzz target: one-time code links, and the code computed from whatever parses.
#include "client/items/totp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto params = qh::client::parseTotp(text);
    if (params) {
        if (params->digits < 1 || params->digits > 18 || params->period < 1 || params->secret.empty()) {
            std::abort();
        }
        const std::string code = qh::client::totpCode(*params, 1700000000);
        if (code.size() != static_cast<std::size_t>(params->digits)) {
            std::abort();
        }
    }
    qh::client::base32Decode(text);
    return 0;
}
