#pragma once

#include "client/http_transport.h"

#include <QObject>

class QNetworkAccessManager;

namespace qh::client {

// HttpTransport on Qt's network access manager: no redirects followed, no cache, no cookies,
// 30 s time-out.
class QtHttpTransport : public QObject, public HttpTransport
{
    Q_OBJECT

public:
    explicit QtHttpTransport(QObject* parent = nullptr);

    void send(HttpRequest request, Completion completion) override;

private:
    QNetworkAccessManager* network = nullptr;
};

} // namespace qh::client
