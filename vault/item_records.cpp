/*
 * Converts between the server's JSON records and the ItemRecord and FolderRecord structs, and
 * builds the JSON bodies sent when items and folders are created or changed. Required keys are
 * read with at() and strict type checks, so a missing or mistyped key throws the library's
 * exception. Optional keys fall back quietly to absent or a default. The body builders fill an
 * ordered object in a fixed member order and always write the folder member, as null when no
 * folder is set.
 */
#include "vault/item_records.h"

#include <limits>

namespace qh::client {

namespace {

using vault::OrderedJson;

std::string requiredString(const OrderedJson& object, const char* key)
{
    // at() throws out_of_range for a missing key, and get throws type_error when the value is not
    // a string.
    return object.at(key).get<std::string>();
}

// get<int>() would quietly accept 2.5 or true; a required integer must really be one.
std::int32_t requiredInt32(const OrderedJson& object, const char* key)
{
    const OrderedJson& value = object.at(key);
    // For example, 2.5 fails here with type error 302, while 3000000000 passes this test but fails
    // isInt32 below with out-of-range error 406.
    if (!value.is_number_integer()) {
        throw OrderedJson::type_error::create(302, std::string("\"") + key + "\" must be an integer", &value);
    }
    if (!vault::isInt32(value)) {
        throw OrderedJson::out_of_range::create(406, std::string("\"") + key + "\" is out of range", &value);
    }
    // Reading as int64 covers both the signed and the unsigned storage the parser uses, and the
    // range check above makes the narrowing exact.
    return static_cast<std::int32_t>(value.get<std::int64_t>());
}

std::optional<std::string> optionalString(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

OrderedJson stringOrNull(const std::optional<std::string>& value)
{
    // An absent value becomes an explicit JSON null, so the member is always present in the body.
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

} // namespace

ItemRecord readItemRecord(const OrderedJson& object)
{
    ItemRecord record;
    record.id = requiredString(object, "id");
    record.type = requiredInt32(object, "type");
    record.encryptedPayloadBase64 = requiredString(object, "encryptedPayloadBase64");
    record.payloadNonceBase64 = requiredString(object, "payloadNonceBase64");
    record.version = requiredInt32(object, "version");
    record.folderId = optionalString(object, "folderId");
    const auto favorite = object.find("isFavorite");
    // A missing or non-boolean isFavorite reads as false instead of throwing.
    record.isFavorite = favorite != object.end() && favorite->is_boolean() && favorite->get<bool>();
    record.lastUsedAt = optionalString(object, "lastUsedAt");
    record.createdAt = optionalString(object, "createdAt");
    record.updatedAt = optionalString(object, "updatedAt");
    return record;
}

FolderRecord readFolderRecord(const OrderedJson& object)
{
    FolderRecord record;
    record.id = requiredString(object, "id");
    record.encryptedNameBase64 = requiredString(object, "encryptedNameBase64");
    record.nameNonceBase64 = requiredString(object, "nameNonceBase64");
    record.parentFolderId = optionalString(object, "parentFolderId");
    const auto sortOrder = object.find("sortOrder");
    // sortOrder is optional. An absent, non-integer or out-of-range value leaves the default of 0
    // rather than throwing as a required key would.
    if (sortOrder != object.end() && vault::isInt32(*sortOrder)) {
        record.sortOrder = static_cast<std::int32_t>(sortOrder->get<std::int64_t>());
    }
    return record;
}

OrderedJson newItemBody(std::int32_t type, const std::string& encryptedPayloadBase64,
                        const std::string& payloadNonceBase64, const std::optional<std::string>& folderId,
                        bool isFavorite)
{
    OrderedJson body = OrderedJson::object();
    body["type"] = type;
    body["encryptedPayloadBase64"] = encryptedPayloadBase64;
    body["payloadNonceBase64"] = payloadNonceBase64;
    body["folderId"] = stringOrNull(folderId);
    body["isFavorite"] = isFavorite;
    return body;
}

OrderedJson changedItemBody(const std::string& encryptedPayloadBase64, const std::string& payloadNonceBase64,
                            std::int32_t expectedVersion, const std::optional<std::string>& folderId, bool isFavorite)
{
    OrderedJson body = OrderedJson::object();
    body["encryptedPayloadBase64"] = encryptedPayloadBase64;
    body["payloadNonceBase64"] = payloadNonceBase64;
    body["expectedVersion"] = expectedVersion;
    body["folderId"] = stringOrNull(folderId);
    body["isFavorite"] = isFavorite;
    return body;
}

OrderedJson folderBody(const std::string& encryptedNameBase64, const std::string& nameNonceBase64,
                       const std::optional<std::string>& parentFolderId, std::int32_t sortOrder)
{
    OrderedJson body = OrderedJson::object();
    body["encryptedNameBase64"] = encryptedNameBase64;
    body["nameNonceBase64"] = nameNonceBase64;
    body["parentFolderId"] = stringOrNull(parentFolderId);
    body["sortOrder"] = sortOrder;
    return body;
}

} // namespace qh::client
