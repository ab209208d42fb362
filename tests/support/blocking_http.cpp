/*
 * Gives tests a synchronous HTTP helper. Every verb method funnels into send, which resolves the
 * path against the base URL and adds the stored bearer and vault-session headers plus any extra
 * headers. It then spins a local event loop until the reply finishes or the timeout fires.
 * HttpReply offers header lookup that ignores case and lenient JSON access to the body.
 */
#include "support/blocking_http.h"

#include "vault/json_error.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

namespace qh::test {

QByteArray HttpReply::header(const QByteArray& name) const
{
    // Returns the first match in reply order, and an empty array when nothing matches, so a
    // missing header and an empty one look alike.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

vault::OrderedJson HttpReply::json() const
{
    try {
        return vault::parseJson(body.toStdString());
    } catch (const vault::JsonError&) {
        // A parse failure yields a discarded value instead of throwing, so callers test
        // is_discarded rather than catch.
        return vault::OrderedJson(vault::OrderedJson::value_t::discarded);
    }
}

QByteArray HttpReply::error() const
{
    const vault::OrderedJson value = json();
    // A body that is not an object, has no "error" member or whose "error" is not a string gives
    // an empty result.
    if (value.is_object() && value.contains("error") && value["error"].is_string()) {
        return QByteArray::fromStdString(value["error"].get<std::string>());
    }
    return {};
}

QString textOf(const vault::OrderedJson& value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

BlockingHttp::BlockingHttp(QUrl base)
    : base(std::move(base))
{}

HttpReply BlockingHttp::send(const QByteArray& method, const QString& path, const QByteArray& body,
                             const RawHeaders& headers)
{
    QNetworkRequest request(base.resolved(QUrl(path)));
    // Redirects are not followed, so a test sees the 3xx status and its Location header itself;
    // responses are not saved to the cache.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!bearer.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + bearer);
    }
    if (!vaultSession.isEmpty()) {
        request.setRawHeader("X-Vault-Session", vaultSession);
    }
    // Extra headers are set last, so one named Authorization or X-Vault-Session replaces the
    // stored value for this request only.
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    // A reply that has already finished would never emit finished again, so the loop is skipped
    // rather than left running until the timeout.
    if (!reply->isFinished()) {
        loop.exec();
    }
    HttpReply result;
    // When the timeout wins, the request is aborted and the result keeps status 0 with an empty
    // body and no headers.
    if (reply->isFinished()) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.headers = reply->rawHeaderPairs();
    } else {
        reply->abort();
    }
    reply->deleteLater();
    return result;
}

HttpReply BlockingHttp::get(const QString& path, const RawHeaders& headers)
{
    return send("GET", path, {}, headers);
}

HttpReply BlockingHttp::post(const QString& path, const vault::OrderedJson& body, const RawHeaders& headers)
{
    // Content-Type is appended after the caller's headers, so in send it overrides any
    // Content-Type the caller passed.
    RawHeaders all = headers;
    all.emplaceBack("Content-Type", "application/json");
    return send("POST", path, QByteArray::fromStdString(vault::dumpJson(body)), all);
}

HttpReply BlockingHttp::put(const QString& path, const vault::OrderedJson& body, const RawHeaders& headers)
{
    RawHeaders all = headers;
    all.emplaceBack("Content-Type", "application/json");
    return send("PUT", path, QByteArray::fromStdString(vault::dumpJson(body)), all);
}

HttpReply BlockingHttp::remove(const QString& path, const RawHeaders& headers)
{
    return send("DELETE", path, {}, headers);
}

HttpReply BlockingHttp::postForm(const QString& path, const QList<QPair<QString, QString>>& fields)
{
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) {
            body += '&';
        }
        // Names and values are percent-encoded and joined with &, so the field "a b" with value
        // "x&y" becomes a%20b=x%26y.
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return send("POST", path, body, {{"Content-Type", "application/x-www-form-urlencoded"}});
}

} // namespace qh::test
