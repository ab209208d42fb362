/*
 * Turns text into OrderedJson and back while limiting nesting and keeping plain text out of freed
 * memory. Parsing first copies the text into a wiping buffer with unpaired surrogate escapes
 * replaced. It can then run a SAX pass that enforces depth and entry limits without building a
 * tree, and finally builds the tree and checks its depth iteratively. Serialising writes compact
 * JSON by hand into a wiping buffer. reserveMembers and wipeStrings let callers grow and discard
 * objects that hold secrets without leaving plain copies behind.
 */
#include "vault/json_text.h"

#include "crypto/wipe.h"
#include "crypto/wiping_allocator.h"
#include "vault/json_error.h"
#include "vault/json_limit_error.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

namespace qh::vault {

namespace {

std::optional<unsigned> hexEscapeAt(std::string_view text, std::size_t backslash)
{
    if (backslash + 6 > text.size() || text[backslash] != '\\' || text[backslash + 1] != 'u') {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = backslash + 2; i < backslash + 6; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= unsigned(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= unsigned(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= unsigned(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return value;
}

// The JSON library rejects a whole document for one unpaired surrogate escape; a payload
// written by another client must still open, so such escapes become the replacement character.
// Decrypted payloads pass through here, so the copy wipes itself.
crypto::SecretString replaceUnpairedSurrogates(std::string_view text)
{
    crypto::SecretString out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            // Whole runs up to the next escape: a vault's item list is megabytes of plain text.
            const std::size_t escape = std::min(text.find('\\', i), text.size());
            out.append(text.substr(i, escape - i));
            i = escape;
            continue;
        }
        const auto unit = hexEscapeAt(text, i);
        if (!unit) {
            // Copying the escaped character too means "\\u..." is never read as an escape.
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (*unit < 0xD800 || *unit > 0xDFFF) {
            out.append(text.substr(i, 6));
            i += 6;
            continue;
        }
        const auto next = hexEscapeAt(text, i + 6);
        if (*unit <= 0xDBFF && next && *next >= 0xDC00 && *next <= 0xDFFF) {
            out.append(text.substr(i, 12));
            i += 12;
        } else {
            out.append("\\ufffd");
            i += 6;
        }
    }
    return out;
}

// Iterative, so a hostile document cannot exhaust the stack before the limit is seen.
void checkDepth(const OrderedJson& root)
{
    // Each entry pairs a node with its depth, starting with the root at 0. Any value more than 512
    // levels below the root throws when it is popped.
    std::vector<std::pair<const OrderedJson*, int>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > maxJsonDepth) {
            throw JsonError("JSON is nested too deeply");
        }
        if (value->is_structured()) {
            for (const auto& child : *value) {
                pending.emplace_back(&child, depth + 1);
            }
        }
    }
}

// Follows the text without building anything and throws at the first container past the limits.
// A separate pass because the library's parser callback, which could stop the tree being built,
// rescans a container for every member it closes.
class BoundsScan : public nlohmann::json_sax<OrderedJson>
{
public:
    BoundsScan(int maxDepth, std::size_t maxEntries, std::size_t maxValues)
        : maxDepth(maxDepth)
        , maxEntries(maxEntries)
        , maxValues(maxValues)
    {}

    bool null() override { return entry(); }
    bool boolean(bool) override { return entry(); }
    bool number_integer(number_integer_t) override { return entry(); }
    bool number_unsigned(number_unsigned_t) override { return entry(); }
    bool number_float(number_float_t, const string_t&) override { return entry(); }
    bool string(string_t&) override { return entry(); }
    bool binary(binary_t&) override { return entry(); }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    // Malformed text is left to the parse that builds the tree, which reports it.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

private:
    bool entry()
    {
        // entries.back() counts the values in the innermost open container, and values counts
        // every value in the document. The top-level value has no container, so only values grows
        // for it. With maxEntries 2, the third element of one array throws.
        if ((!entries.empty() && ++entries.back() > maxEntries) || ++values > maxValues) {
            throw JsonLimitError(JsonLimitError::Limit::Entries, "JSON has too many entries");
        }
        return true;
    }

    bool open()
    {
        // A container first counts as a value of its parent, and only then is its depth checked.
        // With maxDepth 2, "[[[" throws at the third bracket because two containers are already
        // open.
        entry();
        if (entries.size() >= static_cast<std::size_t>(maxDepth)) {
            throw JsonLimitError(JsonLimitError::Limit::Depth, "JSON is nested too deeply");
        }
        entries.push_back(0);
        return true;
    }

    bool close()
    {
        entries.pop_back();
        return true;
    }

    int maxDepth;
    std::size_t maxEntries;
    std::size_t maxValues;
    std::vector<std::size_t> entries; // values in each open container, outermost first
    std::size_t values = 0;
};

// With a scan, the text must pass it before the tree is built.
OrderedJson parseCleaned(std::string_view text, BoundsScan* scan)
{
    crypto::SecretString cleaned = replaceUnpairedSurrogates(text);
    OrderedJson value;
    try {
        if (scan) {
            // The scan either completes or throws JsonLimitError. A syntax error only makes it
            // return false, and the parse that follows raises that error.
            OrderedJson::sax_parse(cleaned, scan);
        }
        // Errors throw (third argument), and comments are not accepted (last argument false).
        value = OrderedJson::parse(cleaned, nullptr, true, false);
    } catch (const nlohmann::json::exception& error) {
        crypto::wipe(cleaned);
        // The message carries only the library's error id, not its what() text, which for parse
        // errors quotes the input last read.
        throw JsonError("invalid JSON (error " + std::to_string(error.id) + ")");
    } catch (...) {
        // JsonLimitError and any other non-library exception pass through unchanged after the
        // wipe.
        crypto::wipe(cleaned);
        throw;
    }
    crypto::wipe(cleaned);
    try {
        // The tree built without a scan has not had its depth limited yet, so it is checked here
        // and wiped before it is dropped if it fails.
        checkDepth(value);
    } catch (const JsonError&) {
        wipeStrings(value);
        throw;
    }
    return value;
}

bool needsEscape(char c)
{
    // Only the quote, the backslash and bytes below 0x20 are escaped. Bytes from 0x80 up are
    // copied raw.
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

void appendString(crypto::SecretString& out, const std::string& text)
{
    out.push_back('"');
    const char* const end = text.data() + text.size();
    for (const char* next = text.data(); next != end;) {
        // Runs without an escape are copied whole.
        const char* const run = std::find_if(next, end, needsEscape);
        out.append(next, run);
        if (run == end) {
            break;
        }
        const char c = *run;
        next = run + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default: { // the other control characters
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            out.append(escape);
        }
        }
    }
    out.push_back('"');
}

void appendValue(crypto::SecretString& out, const OrderedJson& value)
{
    switch (value.type()) {
    case OrderedJson::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            appendString(out, key);
            out.push_back(':');
            appendValue(out, member);
        }
        out.push_back('}');
        break;
    }
    case OrderedJson::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            appendValue(out, element);
        }
        out.push_back(']');
        break;
    }
    case OrderedJson::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        break;
    case OrderedJson::value_t::null:
    case OrderedJson::value_t::boolean:
    case OrderedJson::value_t::number_integer:
    case OrderedJson::value_t::number_unsigned:
    case OrderedJson::value_t::number_float:
        out.append(value.dump());
        break;
    case OrderedJson::value_t::binary:
    case OrderedJson::value_t::discarded:
        // Binary values and discarded parse results have no JSON text, so dumping one fails
        // instead of writing something that cannot be read back.
        throw JsonError("value has no JSON form");
    }
}

} // namespace

bool isInt32(const OrderedJson& value)
{
    if (value.is_number_unsigned()) {
        // Non-negative integers are stored unsigned, so 2147483647 passes and 2147483648 fails
        // here. Negative values take the signed branch below.
        return value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max());
    }
    if (!value.is_number_integer()) {
        return false;
    }
    const auto wide = value.get<std::int64_t>();
    return wide >= std::numeric_limits<std::int32_t>::min() && wide <= std::numeric_limits<std::int32_t>::max();
}

OrderedJson parseJson(std::string_view text)
{
    return parseCleaned(text, nullptr);
}

OrderedJson parseJson(std::string_view text, int maxDepth, std::size_t maxEntries, std::size_t maxValues)
{
    BoundsScan scan(maxDepth, maxEntries, maxValues);
    return parseCleaned(text, &scan);
}

std::string dumpJson(const OrderedJson& value)
{
    // Checking the depth first keeps the recursive appendValue from going deeper than 512 levels.
    checkDepth(value);
    // Built where growing leaves no partial copies: payloads are dumped to be encrypted.
    crypto::SecretString out;
    appendValue(out, value);
    // The returned string is an ordinary copy. Only the intermediate buffer is wiped.
    std::string text(out.data(), out.size());
    crypto::wipe(out);
    return text;
}

void reserveMembers(OrderedJson& object, std::size_t count)
{
    if (!object.is_object()) {
        return;
    }
    auto& members = object.get_ref<OrderedJson::object_t&>();
    if (members.capacity() >= count) {
        return;
    }
    OrderedJson::object_t grown;
    // Growth at least doubles, so repeated one-member reservations stay amortised: with a capacity
    // of 4, asking for 5 reserves 8.
    grown.reserve(std::max(count, 2 * members.capacity()));
    for (auto& [name, member] : members) {
        // Names are copied because the pair's first member is const, but each value is moved, so
        // the old entries keep only moved-from values and no duplicated strings.
        grown.emplace_back(name, std::move(member));
    }
    // After the swap, grown holds the old storage and frees it when it goes out of scope.
    members.swap(grown);
}

void wipeStrings(OrderedJson& root)
{
    std::vector<OrderedJson*> pending{&root};
    while (!pending.empty()) {
        OrderedJson* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            crypto::wipe(value->get_ref<std::string&>());
        } else if (value->is_structured()) {
            for (auto& child : *value) {
                pending.push_back(&child);
            }
        }
    }
}

} // namespace qh::vault
