#pragma once

#include "vault/json_text.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

namespace qh::server {

// A request body that must be one JSON object, with typed readers. Every reader throws an
// HttpError 400 naming the field, so a handler never sees a value of the wrong type.
class JsonBody
{
public:
    static JsonBody parse(const QByteArray& body);

    bool has(const char* key) const;
    const vault::OrderedJson& json() const { return object; }

    // A string; empty strings are refused unless allowed.
    std::string requireString(const char* key, bool allowEmpty = false) const;
    // Absent or null gives nothing; any other type than a string is refused.
    std::optional<std::string> optionalString(const char* key) const;
    std::int64_t requireInteger(const char* key, std::int64_t min, std::int64_t max) const;
    std::optional<std::int64_t> optionalInteger(const char* key, std::int64_t min, std::int64_t max) const;
    bool optionalBool(const char* key, bool fallback) const;
    // A string that holds standard Base64; the text is returned as sent.
    std::string requireBase64(const char* key) const;

private:
    explicit JsonBody(vault::OrderedJson object)
        : object(std::move(object))
    {}

    vault::OrderedJson object;
};

} // namespace qh::server
