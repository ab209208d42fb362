#include "client/items/url_match.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

namespace qh::client {

namespace {

bool isIpAddress(const QString& host)
{
    return !QHostAddress(host).isNull();
}

} // namespace

QString urlMatchName(UrlMatch match)
{
    switch (match) {
    case UrlMatch::Exact:
        return QStringLiteral("exact");
    case UrlMatch::Subdomain:
        return QStringLiteral("subdomain");
    case UrlMatch::Fuzzy:
        return QStringLiteral("fuzzy");
    case UrlMatch::None:
        break;
    }
    return QStringLiteral("none");
}

std::optional<QUrl> normalizeUrl(const QString& text)
{
    QString candidate = text.trimmed();
    if (candidate.isEmpty()) {
        return std::nullopt;
    }
    // "example.com:8443" is a host and a port, not a scheme.
    static const QRegularExpression scheme(QStringLiteral("^([a-zA-Z][a-zA-Z0-9+.-]*):(?![0-9])"));
    const QRegularExpressionMatch match = scheme.match(candidate);
    if (match.hasMatch()) {
        const QString name = match.captured(1).toLower();
        if (name != QStringLiteral("http") && name != QStringLiteral("https")) {
            return std::nullopt;
        }
    } else {
        candidate.prepend(QStringLiteral("https://"));
    }
    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid() || url.host(QUrl::FullyDecoded).isEmpty()) {
        return std::nullopt;
    }
    return url;
}

std::optional<QUrl> openableUrl(const QString& text)
{
    const auto url = normalizeUrl(text);
    if (!url) {
        return std::nullopt;
    }
    const QString host = url->host(QUrl::FullyDecoded);
    const bool schemeWritten = text.trimmed().startsWith(url->scheme() + QLatin1Char(':'), Qt::CaseInsensitive);
    if (!schemeWritten && !host.contains(QLatin1Char('.')) && !isIpAddress(host)) {
        return std::nullopt;
    }
    return url;
}

std::optional<QString> validPageUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return text;
}

UrlMatch matchUrl(const QString& itemUrl, const QString& pageUrl, bool includeSubdomains)
{
    const auto item = normalizeUrl(itemUrl);
    const QUrl page(pageUrl, QUrl::StrictMode);
    if (!item || !page.isValid()) {
        return UrlMatch::None;
    }
    const QString itemHost = item->host(QUrl::FullyDecoded).toLower();
    const QString pageHost = page.host(QUrl::FullyDecoded).toLower();
    if (itemHost.isEmpty() || pageHost.isEmpty()) {
        return UrlMatch::None;
    }
    if (itemHost == pageHost) {
        return UrlMatch::Exact;
    }
    // Addresses have no subdomains: 10.0.0.1 and 192.0.0.1 must never look related.
    if (isIpAddress(itemHost) || isIpAddress(pageHost)) {
        return UrlMatch::None;
    }
    if (includeSubdomains &&
        (pageHost.endsWith(QLatin1Char('.') + itemHost) || itemHost.endsWith(QLatin1Char('.') + pageHost))) {
        return UrlMatch::Subdomain;
    }
    const QString itemBase = baseDomain(itemHost);
    if (!itemBase.isEmpty() && itemBase == baseDomain(pageHost)) {
        return UrlMatch::Fuzzy;
    }
    return UrlMatch::None;
}

QString baseDomain(const QString& host)
{
    const QStringList labels = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (labels.size() < 2) {
        return {};
    }
    return labels.at(labels.size() - 2) + QLatin1Char('.') + labels.last();
}

} // namespace qh::client
