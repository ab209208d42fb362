/*
 * Holds the wire-level side of messages: case-insensitive header lookup on requests, and
 * serialization of a response into an HTTP/1.1 status line, headers and body. Content-Type and
 * Content-Length are derived from the response's own fields; its header list is added as given.
 */
#include "server/http_message.h"

#include <QHash>

namespace qh::server {

namespace {

QByteArray reasonPhrase(int status)
{
    static const QHash<int, QByteArray> phrases = {
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {409, "Conflict"},
        {411, "Length Required"},
        {413, "Payload Too Large"},
        {415, "Unsupported Media Type"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    // A status missing from the table still gets a status line, with the generic phrase "Status".
    return phrases.value(status, QByteArrayLiteral("Status"));
}

} // namespace

QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        // Returns the first match, so a repeated header yields only its first value.
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QByteArray serializeResponse(const HttpResponse& response, bool closeConnection, bool headRequest)
{
    // 204 and 304 answers get neither length nor body, even if the response carries one.
    const bool mayHaveBody = response.status != 204 && response.status != 304;
    QByteArray wire;
    wire.reserve(response.body.size() + 256);
    wire += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (mayHaveBody) {
        if (!response.contentType.isEmpty()) {
            wire += "Content-Type: " + response.contentType + "\r\n";
        }
        // For HEAD the length is still that of the body that would have been sent.
        wire += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    // Extra headers are appended without checking for duplicates of the ones above.
    for (const auto& [key, value] : response.headers) {
        wire += key + ": " + value + "\r\n";
    }
    if (closeConnection) {
        wire += "Connection: close\r\n";
    }
    wire += "\r\n";
    if (mayHaveBody && !headRequest) {
        wire += response.body;
    }
    return wire;
}

} // namespace qh::server
