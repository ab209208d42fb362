#include "client/access/qt_http_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace qh::client {

namespace {
constexpr int transferTimeoutMs = 30000;
const QString tooLarge = QStringLiteral("The server's answer was much larger than expected, so it was dropped.");
} // namespace

QtHttpTransport::QtHttpTransport(QObject* parent)
    : QtHttpTransport(ServiceUrlGuard(), parent)
{}

QtHttpTransport::QtHttpTransport(ServiceUrlGuard urlGuard, QObject* parent)
    : QObject(parent)
    , guard(std::move(urlGuard))
    , network(new QNetworkAccessManager(this))
{
    // A redirect could carry the bearer token to another host; the caller sees the 3xx instead.
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    checks.setMaxThreadCount(1);
}

QtHttpTransport::~QtHttpTransport()
{
    checks.waitForDone();
}

void QtHttpTransport::send(HttpRequest request, Completion completion)
{
    const QUrl url(request.url, QUrl::TolerantMode);
    if (ServiceUrlGuard::readsSocketTables(url)) {
        // Off the GUI thread: a scan sends thousands of requests to a local server.
        checks.start([this, url, request = std::move(request), completion = std::move(completion)] {
            const QString refused = guard.refusal(url);
            QMetaObject::invokeMethod(
                this,
                [this, refused, request, completion] {
                    if (!refused.isEmpty()) {
                        completion(HttpResponse{0, {}, refused});
                    } else {
                        start(request, completion);
                    }
                },
                Qt::QueuedConnection);
        });
        return;
    }
    if (const QString refused = guard.refusal(url); !refused.isEmpty()) {
        QTimer::singleShot(0, this, [completion = std::move(completion), refused] {
            completion(HttpResponse{0, {}, refused});
        });
        return;
    }
    start(std::move(request), std::move(completion));
}

void QtHttpTransport::start(HttpRequest request, Completion completion)
{
    const QUrl url(request.url, QUrl::TolerantMode);
    QNetworkRequest networkRequest{url};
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
    auto failure = std::make_shared<QString>();
    const qint64 limit = request.maxResponseBytes;
    const auto cutIfTooLarge = [reply, failure, limit](qint64 announced) {
        if (announced > limit && failure->isEmpty()) {
            *failure = tooLarge;
            reply->abort();
        }
    };
    // The body is taken as it arrives: one copy of a whole vault's list at the end would stall the
    // GUI thread for as long as the copy takes.
    auto body = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cutIfTooLarge, body, limit] {
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        cutIfTooLarge(announced);
        if (announced > 0 && announced <= limit) {
            body->reserve(announced);
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, failure, body] {
        if (failure->isEmpty()) {
            body->append(reply->readAll());
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [cutIfTooLarge](qint64 received, qint64) { cutIfTooLarge(received); });
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(request.deadlineMs);

    // Bound to this transport: once it is gone the completion never runs.
    connect(reply, &QNetworkReply::finished, this, [reply, failure, body, completion = std::move(completion)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || !failure->isEmpty() || reply->error() == QNetworkReply::OperationCanceledError) {
            completion(HttpResponse{0, {}, *failure});
            return;
        }
        body->append(reply->readAll());
        completion(HttpResponse{status.toInt(), std::move(*body), {}});
    });
}

} // namespace qh::client
