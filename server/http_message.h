#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace qh::server {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// A request as the handlers see it, independent of the HTTP library underneath.
struct HttpRequest
{
    QByteArray method; // upper case
    QString path;      // decoded, without the query
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;
    QString clientAddress; // the peer's IP address, for limits per client

    // The first header of that name, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

struct HttpResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    HeaderList headers;
};

// Status line, headers and body as they go on the wire. A HEAD answer keeps the length
// header but carries no body.
QByteArray serializeResponse(const HttpResponse& response, bool closeConnection, bool headRequest = false);

} // namespace qh::server
