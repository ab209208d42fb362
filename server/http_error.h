#pragma once

#include "server/http_message.h"
#include "vault/json_text.h"

#include <stdexcept>
#include <string>

namespace qh::server {

// A request that ends in an error answer. Handlers throw it; the router turns it into a
// JSON body {"error": code, "message": …, extra members…}. An empty code leaves "error" out,
// which is how a rejected access token must look to the client. Codes the application words
// itself (vault sessions, version conflicts, the master password) carry no message, since a
// server message would replace the application's own sentence.
class HttpError : public std::runtime_error
{
public:
    HttpError(int status, std::string code, std::string message = {},
              vault::OrderedJson extra = vault::OrderedJson::object());

    int status() const { return statusCode; }
    const std::string& code() const { return errorCode; }
    vault::OrderedJson body() const;
    HttpResponse response() const;

private:
    int statusCode;
    std::string errorCode;
    std::string text;
    vault::OrderedJson extraMembers;
};

HttpResponse jsonResponse(int status, const vault::OrderedJson& body);

// 400 with the client's validation shape: a message and {"errors": {field: [text]}}.
HttpError invalidField(const std::string& field, const std::string& text);

} // namespace qh::server
