/*
 * Holds one item's decrypted JSON object and wipes its string values whenever they are about to be
 * freed or overwritten: on assignment, destruction, parse failure and before a member is replaced
 * or removed. Payloads come from blank, which builds a minimal object for a type, or from
 * fromText, which goes through parseJson. toText goes back out through dumpJson. Readers treat a
 * missing or mistyped member as absent. Setters call reserveMembers before adding a member, so the
 * object's growth leaves no unwiped copies behind.
 */
#include "vault/item_payload.h"

#include "vault/json_error.h"

namespace qh::vault {

ItemPayload& ItemPayload::operator=(const ItemPayload& other)
{
    if (this != &other) {
        // The old tree is wiped before the assignment frees it. The self-check matters because
        // wiping would otherwise also empty the source.
        wipeStrings(object);
        object = other.object;
    }
    return *this;
}

ItemPayload& ItemPayload::operator=(ItemPayload&& other) noexcept
{
    if (this != &other) {
        wipeStrings(object);
        object = std::move(other.object);
    }
    return *this;
}

ItemPayload::~ItemPayload()
{
    wipeStrings(object);
}

ItemPayload ItemPayload::blank(ItemType type)
{
    ItemPayload payload;
    // A blank payload starts at version 1 with an empty name, and only a note also gets an empty
    // "notes" member.
    payload.object["v"] = 1;
    payload.object["type"] = typeName(type);
    payload.object["name"] = "";
    if (type == ItemType::Note) {
        payload.object["notes"] = "";
    }
    return payload;
}

ItemPayload ItemPayload::fromText(std::string_view text)
{
    OrderedJson parsed = parseJson(text);
    if (!parsed.is_object()) {
        // The parsed non-object, for example an array of strings, is wiped before the exception
        // unwinds and frees it.
        wipeStrings(parsed);
        throw JsonError("payload is not an object");
    }
    ItemPayload payload;
    payload.object = std::move(parsed);
    return payload;
}

std::string ItemPayload::toText() const
{
    return dumpJson(object);
}

std::optional<std::string> ItemPayload::string(const std::string& key) const
{
    const auto found = object.find(key);
    // A member holding another type, such as {"name": 5}, reads as absent rather than throwing.
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

void ItemPayload::setString(const std::string& key, const std::optional<std::string>& value)
{
    // The value replaced or removed is freed here, so it is wiped first.
    if (const auto found = object.find(key); found != object.end()) {
        wipeStrings(*found);
    } else if (value) {
        // Only a new member makes the object grow, so room for exactly one more is made before
        // object[key] appends it. An existing key is overwritten in place after its old strings
        // were wiped.
        reserveMembers(object, object.size() + 1);
    }
    if (value) {
        object[key] = *value;
    } else {
        object.erase(key);
    }
}

std::string ItemPayload::name() const
{
    return string("name").value_or(std::string());
}

std::vector<CustomField> ItemPayload::customFields() const
{
    std::vector<CustomField> fields;
    const auto found = object.find("customFields");
    if (found == object.end() || !found->is_array()) {
        return fields;
    }
    for (const auto& element : *found) {
        // Malformed entries are skipped rather than failing the whole list. A non-object element
        // or one without a string name is dropped. A missing or non-string value keeps the field's
        // default, and hidden is true only for a JSON true.
        if (!element.is_object()) {
            continue;
        }
        const auto name = element.find("name");
        if (name == element.end() || !name->is_string()) {
            continue;
        }
        CustomField field;
        field.name = name->get<std::string>();
        const auto value = element.find("value");
        if (value != element.end() && value->is_string()) {
            field.value = value->get<std::string>();
        }
        const auto hidden = element.find("hidden");
        field.hidden = hidden != element.end() && hidden->is_boolean() && hidden->get<bool>();
        fields.push_back(std::move(field));
    }
    return fields;
}

void ItemPayload::setCustomFields(const std::vector<CustomField>& fields)
{
    // The old list is wiped whether it is replaced or removed. Room is made only when the key is
    // absent and a list will be added.
    if (const auto found = object.find("customFields"); found != object.end()) {
        wipeStrings(*found);
    } else if (!fields.empty()) {
        reserveMembers(object, object.size() + 1);
    }
    if (fields.empty()) {
        object.erase("customFields");
        return;
    }
    OrderedJson list = OrderedJson::array();
    for (const CustomField& field : fields) {
        OrderedJson entry = OrderedJson::object();
        // An entry holds at most three members, so reserving three up front means adding them
        // never reallocates.
        reserveMembers(entry, 3);
        entry["name"] = field.name;
        entry["value"] = field.value;
        // hidden is written only when true, so a shown field is stored as just name and value, and
        // customFields reads the missing key as false.
        if (field.hidden) {
            entry["hidden"] = true;
        }
        list.push_back(std::move(entry));
    }
    object["customFields"] = std::move(list);
}

} // namespace qh::vault
