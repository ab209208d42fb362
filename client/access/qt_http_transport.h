#pragma once

#include "client/access/http_transport.h"
#include "client/access/service_url_guard.h"

#include <QObject>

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

    void send(HttpRequest request, Completion completion) override;

private:
    ServiceUrlGuard guard;
    QNetworkAccessManager* network = nullptr;
};

} // namespace qh::client
