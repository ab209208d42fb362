#pragma once

#include "client/access/http_transport.h"
#include "client/access/service_url_guard.h"

#include <QObject>
#include <QThreadPool>

class QNetworkAccessManager;

namespace qh::client {

// HttpTransport on Qt's network access manager: no redirects followed, no cache, no cookies,
// 30 s without progress or the request's deadline end it, answers are capped in size, and
// plain-HTTP addresses go through the service URL guard before every request.
class QtHttpTransport : public QObject, public HttpTransport
{
    Q_OBJECT

public:
    explicit QtHttpTransport(QObject* parent = nullptr);
    QtHttpTransport(ServiceUrlGuard guard, QObject* parent = nullptr);
    // Waits for a guard check under way; its request is then dropped.
    ~QtHttpTransport() override;

    void send(HttpRequest request, Completion completion) override;

private:
    void start(HttpRequest request, Completion completion);

    ServiceUrlGuard guard;
    QNetworkAccessManager* network = nullptr;
    // A check takes milliseconds when the kernel's diagnostics are closed to us and the socket
    // tables are read instead; one thread keeps the checks, and so the requests, in the order
    // they were sent.
    QThreadPool checks;
};

} // namespace qh::client
