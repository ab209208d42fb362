#include "client/qt_http_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace qh::client {

namespace {
constexpr int transferTimeoutMs = 30000;
}

QtHttpTransport::QtHttpTransport(QObject* parent)
    : QObject(parent)
    , network(new QNetworkAccessManager(this))
{
    // A redirect could carry the bearer token to another host; the caller sees the 3xx instead.
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void QtHttpTransport::send(HttpRequest request, Completion completion)
{
    QNetworkRequest networkRequest{QUrl(request.url, QUrl::TolerantMode)};
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setTransferTimeout(transferTimeoutMs);
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }

    QNetworkReply* reply = network->sendCustomRequest(networkRequest, request.method, request.body);
    // Bound to this transport: once it is gone the completion never runs.
    connect(reply, &QNetworkReply::finished, this, [reply, completion = std::move(completion)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            completion(HttpResponse{0, {}});
            return;
        }
        completion(HttpResponse{status.toInt(), reply->readAll()});
    });
}

} // namespace qh::client
