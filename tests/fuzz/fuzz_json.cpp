// Fuzz target: the JSON text helpers. Whatever parses must survive a dump and a re-parse unchanged.
#include "vault/json_error.h"
#include "vault/json_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qh::vault::OrderedJson value;
    try {
        value = qh::vault::parseJson(text);
    } catch (const qh::vault::JsonError&) {
        return 0;
    }
    const std::string dumped = qh::vault::dumpJson(value);
    if (qh::vault::parseJson(dumped) != value) {
        std::abort();
    }
    return 0;
}
