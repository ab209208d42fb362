#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace qh::client {

// How well a saved login's address fits a page; lower is better.
enum class UrlMatch : int {
    Exact = 0,
    Subdomain = 1,
    Fuzzy = 2,
    None = 3,
};

// "exact", "subdomain", "fuzzy" or "none", as the browser extension reads them.
QString urlMatchName(UrlMatch match);

// The address as the user saved it: http or https only, "https://" assumed when no scheme is given.
std::optional<QUrl> normalizeUrl(const QString& text);

// The saved address as a browser should be sent to it, or nothing when it is not a web
// address: a single word without a scheme counts as text, not as a host name.
std::optional<QUrl> openableUrl(const QString& text);

// The address the browser reports, when it is a URL with a scheme.
std::optional<QString> validPageUrl(const QString& text);

UrlMatch matchUrl(const QString& itemUrl, const QString& pageUrl, bool includeSubdomains);

// The last two labels of a host. No public-suffix list: hosts under the same two-label
// suffix share a base domain, which only ever yields a Fuzzy match.
QString baseDomain(const QString& host);

} // namespace qh::client
