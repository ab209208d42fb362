#pragma once

#include "server/http_message.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace qh::server {

// The values of a route's {placeholders}, in pattern order.
using RouteParams = QStringList;
using RouteHandler = std::function<HttpResponse(const HttpRequest&, const RouteParams&)>;

// Matches method and path segment by segment. Whatever a handler throws becomes a JSON error
// answer here, so a bad request can never take the process down.
class Router
{
public:
    // pattern: "/api/items/{id}"; a segment in braces matches any non-empty segment.
    void add(const QByteArray& method, const QString& pattern, RouteHandler handler);

    // 404 "not_found" when no pattern matches, 405 "method_not_allowed" when only the method differs.
    HttpResponse dispatch(const HttpRequest& request) const;

private:
    struct Route
    {
        QByteArray method;
        QStringList segments;
        RouteHandler handler;
    };

    std::vector<Route> routes;
};

} // namespace qh::server
