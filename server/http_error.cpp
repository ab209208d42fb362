/*
 * Builds error answers: the constructor stores a status, an optional code, a message and extra
 * members, and body and response turn them into a JSON answer. jsonResponse serializes any JSON
 * body. invalidField produces the 400 validation shape.
 */
#include "server/http_error.h"

namespace qh::server {

HttpError::HttpError(int status, std::string code, std::string message, vault::OrderedJson extra)
    : std::runtime_error(code.empty() ? message : code)
    , statusCode(status)
    , errorCode(std::move(code))
    , text(std::move(message))
    , extraMembers(std::move(extra))
{}

vault::OrderedJson HttpError::body() const
{
    vault::OrderedJson body = vault::OrderedJson::object();
    if (!errorCode.empty()) {
        body["error"] = errorCode;
    }
    if (!text.empty()) {
        body["message"] = text;
    }
    // Extra members are copied last, so an extra "error" or "message" key overwrites the standard
    // one.
    if (extraMembers.is_object()) {
        for (const auto& [key, value] : extraMembers.items()) {
            body[key] = value;
        }
    }
    return body;
}

HttpResponse HttpError::response() const
{
    return jsonResponse(statusCode, body());
}

HttpResponse jsonResponse(int status, const vault::OrderedJson& body)
{
    HttpResponse response;
    response.status = status;
    response.body = QByteArray::fromStdString(vault::dumpJson(body));
    return response;
}

HttpError invalidField(const std::string& field, const std::string& text)
{
    vault::OrderedJson errors = vault::OrderedJson::object();
    // The same text appears both as the top-level message and as the field's only error.
    errors[field] = vault::OrderedJson::array({text});
    return HttpError(400, "invalid_request", text, {{"errors", errors}});
}

} // namespace qh::server
