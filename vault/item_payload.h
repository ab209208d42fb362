#pragma once

#include "vault/custom_field.h"
#include "vault/item_type.h"
#include "vault/json_text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::vault {

// The decrypted JSON object of one item. Members keep their order, and members this client
// does not know survive every edit, so a newer client's data is never lost here.
class ItemPayload
{
public:
    ItemPayload() = default;
    ItemPayload(const ItemPayload& other) = default;
    ItemPayload(ItemPayload&& other) noexcept = default;
    ItemPayload& operator=(const ItemPayload& other);
    ItemPayload& operator=(ItemPayload&& other) noexcept;
    // Every copy zeroes its strings before they are freed: they hold the item's secrets.
    ~ItemPayload();

    static ItemPayload blank(ItemType type);
    // Throws JsonError, also when the text is JSON but not an object.
    static ItemPayload fromText(std::string_view text);
    std::string toText() const;

    // Present only when the member exists and is a JSON string.
    std::optional<std::string> string(const std::string& key) const;
    // A value sets the member in place (or appends it); no value removes it.
    void setString(const std::string& key, const std::optional<std::string>& value);

    std::string name() const;

    std::vector<CustomField> customFields() const;
    void setCustomFields(const std::vector<CustomField>& fields);

    const OrderedJson& json() const { return object; }

private:
    OrderedJson object = OrderedJson::object();
};

} // namespace qh::vault
