#pragma once

#include "vault/json_text.h"

#include <QString>

#include <optional>

namespace qh::client {

// The sentence for a failed vault-server request: the server's own message, a known error
// code, the rate limit, validation details, then the operation's fallback.
QString errorMessageFor(int status, const std::optional<vault::OrderedJson>& body, const QString& fallback);

// The JSON object of a response body, or nothing for anything else.
std::optional<vault::OrderedJson> jsonObjectBody(const QByteArray& body);

// A member's text when it is a JSON string.
std::optional<QString> stringMember(const std::optional<vault::OrderedJson>& body, const char* key);

} // namespace qh::client
