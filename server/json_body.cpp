#include "server/json_body.h"

#include "crypto/base64.h"
#include "crypto/crypto_error.h"
#include "server/http_error.h"
#include "vault/json_error.h"

namespace qh::server {

JsonBody JsonBody::parse(const QByteArray& body)
{
    vault::OrderedJson value;
    try {
        value = vault::parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    } catch (const vault::JsonError&) {
        throw HttpError(400, "invalid_json", "The request body is not valid JSON.");
    }
    if (!value.is_object()) {
        throw HttpError(400, "invalid_json", "The request body must be a JSON object.");
    }
    return JsonBody(std::move(value));
}

bool JsonBody::has(const char* key) const
{
    return object.contains(key);
}

std::string JsonBody::requireString(const char* key, bool allowEmpty) const
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        throw invalidField(key, std::string(key) + " is required.");
    }
    if (!it->is_string()) {
        throw invalidField(key, std::string(key) + " must be a string.");
    }
    std::string value = it->get<std::string>();
    if (value.empty() && !allowEmpty) {
        throw invalidField(key, std::string(key) + " must not be empty.");
    }
    return value;
}

std::optional<std::string> JsonBody::optionalString(const char* key) const
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw invalidField(key, std::string(key) + " must be a string.");
    }
    return it->get<std::string>();
}

std::int64_t JsonBody::requireInteger(const char* key, std::int64_t min, std::int64_t max) const
{
    const auto value = optionalInteger(key, min, max);
    if (!value) {
        throw invalidField(key, std::string(key) + " is required.");
    }
    return *value;
}

std::optional<std::int64_t> JsonBody::optionalInteger(const char* key, std::int64_t min, std::int64_t max) const
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    const auto outOfRange = [&] {
        return invalidField(key, std::string(key) + " must be an integer from " + std::to_string(min) + " to " +
                                     std::to_string(max) + ".");
    };
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(max) || static_cast<std::int64_t>(value) < min) {
            throw outOfRange();
        }
        return static_cast<std::int64_t>(value);
    }
    if (!it->is_number_integer()) {
        throw outOfRange();
    }
    const auto value = it->get<std::int64_t>();
    if (value < min || value > max) {
        throw outOfRange();
    }
    return value;
}

bool JsonBody::optionalBool(const char* key, bool fallback) const
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    if (!it->is_boolean()) {
        throw invalidField(key, std::string(key) + " must be true or false.");
    }
    return it->get<bool>();
}

std::string JsonBody::requireBase64(const char* key) const
{
    std::string value = requireString(key);
    try {
        crypto::base64Decode(value);
    } catch (const crypto::CryptoError&) {
        throw invalidField(key, std::string(key) + " must be Base64.");
    }
    return value;
}

} // namespace qh::server
