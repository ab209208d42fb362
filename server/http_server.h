#pragma once

#include "server/http_message.h"

#include <QAbstractHttpServer>

namespace qh::server {

class FaultInjector;
class Router;

// Turns parsed requests into answers: control requests go straight to their router, everything
// else passes the fault injector first. Answers are written by the server itself, so a status
// and headers of any kind can be sent and injected latency never reorders a connection's answers.
class HttpServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr qsizetype maxBodyBytes = 1024 * 1024;

    // control may be null: then /_control/ does not exist.
    HttpServer(Router& routes, Router* control, FaultInjector& faults, QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    HttpResponse answer(const HttpRequest& request);

    Router& routes;
    Router* control;
    FaultInjector& faults;
};

} // namespace qh::server
