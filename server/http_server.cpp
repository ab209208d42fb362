/*
 * Bridges the Qt HTTP server to the application's routers. handleRequest converts each parsed
 * request and computes its answer through answer: first the body-size check, then the control
 * router, then the fault injector, then the main routes. It hands the serialized bytes, with any
 * injected delay, to the socket's ResponseQueue instead of letting Qt write them. Any exception
 * becomes a logged 500. Upgrade requests are only accepted or refused here.
 */
#include "server/http_server.h"

#include "server/fault_injector.h"
#include "server/http_error.h"
#include "server/response_queue.h"
#include "server/router.h"

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QTcpSocket>

namespace qh::server {

namespace {

Q_LOGGING_CATEGORY(lcHttp, "tarnwick.server.http", QtInfoMsg)

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        // Any other method is reported as "UNKNOWN", which no route registers.
        return "UNKNOWN";
    }
}

HttpRequest convert(const QHttpServerRequest& request, const QTcpSocket& socket)
{
    HttpRequest converted;
    // Taken from the socket, so it is the direct peer's address.
    converted.clientAddress = socket.peerAddress().toString();
    converted.method = methodName(request.method());
    converted.path = request.url().path();
    converted.query = request.query();
    converted.headers = request.headers();
    converted.body = request.body();
    return converted;
}

} // namespace

HttpServer::HttpServer(Router& routes, Router* control, FaultInjector& faults, QObject* parent)
    : QAbstractHttpServer(parent)
    , routes(routes)
    , control(control)
    , faults(faults)
{}

HttpResponse HttpServer::answer(const HttpRequest& request)
{
    // Checked before control and fault handling, so no endpoint receives an oversized body.
    if (request.body.size() > maxBodyBytes) {
        return HttpError(413, "payload_too_large", "The request body is larger than 1 MiB.").response();
    }
    // Control requests bypass the fault injector, so a maintenance window or injected errors can
    // still be switched off. With no control router, these paths go on to the injector and the
    // main routes.
    if (request.path.startsWith(QStringLiteral("/_control/")) && control) {
        return control->dispatch(request);
    }
    if (auto injected = faults.intercept(request)) {
        return *injected;
    }
    return routes.dispatch(request);
}

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // The request gate has admitted this upgrade already; accepting it hands the socket to the hub.
    if (!request.value("upgrade").isEmpty()) {
        // Only the hub path is accepted as an upgrade.
        return request.url().path() == QStringLiteral("/hubs/vault");
    }
    QElapsedTimer timer;
    timer.start();
    const HttpRequest converted = convert(request, *socket);
    HttpResponse response;
    try {
        response = answer(converted);
    } catch (const std::exception& error) {
        qCWarning(lcHttp, "%s %s failed: %s", converted.method.constData(), qUtf8Printable(converted.path),
                  error.what());
        response = HttpError(500, "server_error", "The server could not complete the request.").response();
    }
    // A case-insensitive substring test, so "Connection: keep-alive, close" also closes the
    // connection.
    const bool close = converted.header("Connection").toLower().contains("close");
    // Control answers are never delayed by injected latency.
    const int delay = converted.path.startsWith(QStringLiteral("/_control/")) ? 0 : faults.latencyFor(converted.path);
    ResponseQueue::of(socket)->push(serializeResponse(response, close, converted.method == "HEAD"), delay, close);
    qCDebug(lcHttp, "%s %s %d %lldms", converted.method.constData(), qUtf8Printable(converted.path), response.status,
            static_cast<long long>(timer.elapsed()));
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    // Written directly and followed by a disconnect, bypassing the queue; the "close" flag tells
    // the client the connection ends.
    socket->write(serializeResponse(HttpError(404, "not_found", "There is nothing at this address.").response(), true));
    socket->disconnectFromHost();
}

} // namespace qh::server
