/*
 * Keeps each route as a method, a pattern split on '/', and a handler. dispatch tries routes in
 * the order they were added, and the first one whose segments and method both match answers. Its
 * exceptions become JSON errors. A path that matched only under other methods gives 405; otherwise
 * the answer is 404.
 */
#include "server/router.h"

#include "server/http_error.h"
#include "server/storage_error.h"

#include <QLoggingCategory>

namespace qh::server {

namespace {

Q_LOGGING_CATEGORY(lcRouter, "tarnwick.server.router")

bool isPlaceholder(const QString& segment)
{
    return segment.size() > 2 && segment.startsWith(u'{') && segment.endsWith(u'}');
}

// Fills params and returns true when every segment matches.
bool matches(const QStringList& pattern, const QStringList& path, RouteParams& params)
{
    // Splitting "/api/items/7" gives "", "api", "items", "7"; the leading empty parts match as
    // literals, and a path with another count, such as "/api/items", never matches.
    if (pattern.size() != path.size()) {
        return false;
    }
    RouteParams found;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (isPlaceholder(pattern[i])) {
            // A trailing slash, as in "/api/items/", leaves an empty last segment, which a
            // placeholder refuses.
            if (path[i].isEmpty()) {
                return false;
            }
            found.append(path[i]);
        } else if (pattern[i] != path[i]) {
            return false;
        }
    }
    params = found;
    return true;
}

} // namespace

void Router::add(const QByteArray& method, const QString& pattern, RouteHandler handler)
{
    routes.push_back({method, pattern.split(u'/'), std::move(handler)});
}

HttpResponse Router::dispatch(const HttpRequest& request) const
{
    const QStringList path = request.path.split(u'/');
    bool pathKnown = false;
    for (const Route& route : routes) {
        RouteParams params;
        if (!matches(route.segments, path, params)) {
            continue;
        }
        // Set before the method check, so a known path with the wrong method answers 405 rather
        // than 404.
        pathKnown = true;
        if (route.method != request.method) {
            continue;
        }
        // Catch clauses are tried in order; storage and other std::exception failures are logged,
        // and the client sees only a generic 500.
        try {
            return route.handler(request, params);
        } catch (const HttpError& error) {
            return error.response();
        } catch (const StorageError& error) {
            qCWarning(lcRouter, "%s %s: storage failed: %s", request.method.constData(), qUtf8Printable(request.path),
                      error.what());
            return HttpError(500, "server_error", "The server could not complete the request.").response();
        } catch (const std::exception& error) {
            qCWarning(lcRouter, "%s %s: %s", request.method.constData(), qUtf8Printable(request.path), error.what());
            return HttpError(500, "server_error", "The server could not complete the request.").response();
        }
    }
    if (pathKnown) {
        HttpResponse response = HttpError(405, "method_not_allowed", "This method is not allowed here.").response();
        return response;
    }
    return HttpError(404, "not_found", "There is nothing at this address.").response();
}

} // namespace qh::server
