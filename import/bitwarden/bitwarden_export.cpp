#include "import/bitwarden/bitwarden_export.h"

#include "crypto/wipe.h"
#include "vault/custom_field.h"
#include "vault/item_display.h"
#include "vault/json_error.h"
#include "vault/json_limit_error.h"
#include "vault/json_text.h"

#include <QSet>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qh::client {

namespace {

using vault::ItemPayload;
using vault::ItemType;
using vault::OrderedJson;

const std::string notAnExport = "This file isn't a Bitwarden JSON export.";
const std::string encryptedExport =
    "This export is encrypted. Export again from Bitwarden as plain JSON, and delete that file afterwards.";
const std::string noItems = "This file isn't a Bitwarden JSON export: it has no items.";
const std::string tooManyItems = "This file has more items than an export can hold.";

// The parsed export holds every password in plain text.
struct WipedJson
{
    OrderedJson value;
    ~WipedJson() { vault::wipeStrings(value); }
};

// Exports written by hand or by other tools carry nulls and numbers where text belongs;
// anything but a string reads as empty text.
const std::string& stringOf(const OrderedJson& object, const char* key)
{
    static const std::string none;
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ref<const std::string&>() : none;
}

const OrderedJson* objectOf(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

// Range-checked, so a huge number never wraps into a known value.
std::optional<std::int32_t> int32Of(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !vault::isInt32(*found)) {
        return std::nullopt;
    }
    return found->get<std::int32_t>();
}

// The payload takes its own copy; the one made for the call is wiped.
void putString(ItemPayload& payload, const std::string& key, const std::string& text)
{
    std::optional<std::string> value(text);
    payload.setString(key, value);
    crypto::wipe(*value);
}

void setFrom(ItemPayload& payload, const std::string& key, const std::string& text)
{
    if (!text.empty()) {
        putString(payload, key, text);
    }
}

std::unordered_map<std::string, QString> folderNamesById(const OrderedJson& root)
{
    std::unordered_map<std::string, QString> names;
    const auto folders = root.find("folders");
    if (folders == root.end() || !folders->is_array()) {
        return names;
    }
    for (const OrderedJson& folder : *folders) {
        // Without an id no item can name the folder; kept, it would take every item without one.
        if (folder.is_object() && !stringOf(folder, "id").empty()) {
            names.insert_or_assign(stringOf(folder, "id"), QString::fromStdString(stringOf(folder, "name")));
        }
    }
    return names;
}

std::optional<ItemType> itemTypeOf(const OrderedJson& item)
{
    switch (int32Of(item, "type").value_or(0)) {
    case 1:
        return ItemType::Login;
    case 2:
        return ItemType::Note;
    case 3:
        return ItemType::Card;
    case 4:
        return ItemType::Identity;
    default:
        return std::nullopt;
    }
}

// MM/YY as the card editor shows it.
std::string expiryText(const std::string& month, const std::string& year)
{
    if (month.empty() && year.empty()) {
        return {};
    }
    QString text = QString::fromStdString(month);
    if (text.size() == 1) {
        text.prepend(QLatin1Char('0'));
    }
    const QString shortYear = QString::fromStdString(year);
    text += QLatin1Char('/') + (shortYear.size() < 3 ? shortYear : shortYear.right(2));
    return text.toStdString();
}

std::string addressText(const OrderedJson& identity)
{
    std::vector<std::string> lines;
    for (const char* key : {"address1", "address2", "address3"}) {
        if (const std::string& line = stringOf(identity, key); !line.empty()) {
            lines.push_back(line);
        }
    }
    std::string place;
    for (const char* key : {"city", "state", "postalCode"}) {
        const std::string& part = stringOf(identity, key);
        if (part.empty()) {
            continue;
        }
        if (!place.empty()) {
            place += ' ';
        }
        place += part;
    }
    if (!place.empty()) {
        lines.push_back(std::move(place));
    }
    if (const std::string& country = stringOf(identity, "country"); !country.empty()) {
        lines.push_back(country);
    }
    std::string text;
    for (std::string& line : lines) {
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
        crypto::wipe(line);
    }
    return text;
}

void readLogin(const OrderedJson& item, ItemPayload& payload, ImportData& data)
{
    ++data.logins;
    if (const OrderedJson* login = objectOf(item, "login")) {
        setFrom(payload, "username", stringOf(*login, "username"));
        setFrom(payload, "password", stringOf(*login, "password"));
        const auto uris = login->find("uris");
        if (uris != login->end() && uris->is_array() && !uris->empty()) {
            const OrderedJson& first = uris->front();
            if (first.is_object()) {
                setFrom(payload, "url", stringOf(first, "uri"));
            }
            data.extraUris += static_cast<std::int32_t>(uris->size() - 1);
        }
        setFrom(payload, "totp", stringOf(*login, "totp"));
    }
}

void readCard(const OrderedJson& item, ItemPayload& payload, ImportData& data)
{
    ++data.cards;
    const OrderedJson* card = objectOf(item, "card");
    if (!card) {
        return;
    }
    const std::string& number = stringOf(*card, "number");
    setFrom(payload, "cardholderName", stringOf(*card, "cardholderName"));
    setFrom(payload, "number", number);
    QString brand = QString::fromStdString(stringOf(*card, "brand")).toLower();
    if (brand.isEmpty() || brand == QLatin1String("other")) {
        brand = detectCardBrand(QString::fromStdString(number)).value_or(QString());
    }
    setFrom(payload, "brand", brand.toStdString());
    std::string expiry = expiryText(stringOf(*card, "expMonth"), stringOf(*card, "expYear"));
    setFrom(payload, "expiry", expiry);
    crypto::wipe(expiry);
    setFrom(payload, "cvv", stringOf(*card, "code"));
}

void readIdentity(const OrderedJson& item, ItemPayload& payload, ImportData& data)
{
    ++data.identities;
    const OrderedJson* identity = objectOf(item, "identity");
    if (!identity) {
        return;
    }
    for (const char* key : {"firstName", "lastName", "email", "phone"}) {
        setFrom(payload, key, stringOf(*identity, key));
    }
    std::string address = addressText(*identity);
    setFrom(payload, "address", address);
    crypto::wipe(address);
}

void readCustomFields(const OrderedJson& item, ItemPayload& payload)
{
    const auto list = item.find("fields");
    if (list == item.end() || !list->is_array()) {
        return;
    }
    std::vector<vault::CustomField> fields;
    for (const OrderedJson& field : *list) {
        if (!field.is_object()) {
            continue;
        }
        const std::int32_t kind = int32Of(field, "type").value_or(0);
        const std::string& name = stringOf(field, "name");
        // A linked field only points at another member of the item: it has no value to carry over.
        if (kind == 3 || name.empty()) {
            continue;
        }
        fields.push_back({name, stringOf(field, "value"), kind == 1});
    }
    payload.setCustomFields(fields);
    for (vault::CustomField& field : fields) {
        crypto::wipe(field.value);
    }
}

} // namespace

ImportData parseBitwardenExport(const QByteArray& bytes)
{
    WipedJson root;
    try {
        root.value = vault::parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                      maxExportDepth, maxExportEntries, maxExportValues);
    } catch (const vault::JsonLimitError& error) {
        throw ImportError(error.limit() == vault::JsonLimitError::Limit::Entries ? tooManyItems : notAnExport);
    } catch (const vault::JsonError&) {
        throw ImportError(notAnExport);
    }
    if (!root.value.is_object()) {
        throw ImportError(notAnExport);
    }
    if (const auto encrypted = root.value.find("encrypted");
        encrypted != root.value.end() && encrypted->is_boolean() && encrypted->get<bool>()) {
        throw ImportError(encryptedExport);
    }
    const auto items = root.value.find("items");
    if (items == root.value.end() || !items->is_array()) {
        throw ImportError(noItems);
    }

    const auto folders = folderNamesById(root.value);
    QSet<QString> usedFolders;
    ImportData data;
    for (const OrderedJson& item : *items) {
        const std::optional<ItemType> type = item.is_object() ? itemTypeOf(item) : std::nullopt;
        if (!type) {
            ++data.unsupported;
            continue;
        }
        ImportItem imported;
        imported.type = *type;
        imported.payload = ItemPayload::blank(*type);
        const std::string& name = stringOf(item, "name");
        putString(imported.payload, "name", name.empty() ? std::string("Untitled") : name);

        switch (*type) {
        case ItemType::Login:
            readLogin(item, imported.payload, data);
            break;
        case ItemType::Card:
            readCard(item, imported.payload, data);
            break;
        case ItemType::Note:
            ++data.notes;
            // A note is its body, so the member is there even when empty.
            putString(imported.payload, "notes", stringOf(item, "notes"));
            break;
        case ItemType::Identity:
            readIdentity(item, imported.payload, data);
            break;
        }
        if (*type != ItemType::Note) {
            setFrom(imported.payload, "notes", stringOf(item, "notes"));
        }
        // Only logins show custom fields here; on other items they would be kept but never seen.
        if (*type == ItemType::Login) {
            readCustomFields(item, imported.payload);
        }

        if (const auto folder = folders.find(stringOf(item, "folderId"));
            folder != folders.end() && !folder->second.trimmed().isEmpty()) {
            imported.folder = folder->second;
            if (!usedFolders.contains(folder->second)) {
                usedFolders.insert(folder->second);
                data.folderNames.append(folder->second);
            }
        }
        const auto favorite = item.find("favorite");
        imported.favorite = favorite != item.end() && favorite->is_boolean() && favorite->get<bool>();
        data.items.push_back(std::move(imported));
    }
    return data;
}

} // namespace qh::client
