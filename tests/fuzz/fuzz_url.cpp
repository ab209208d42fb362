// Fuzz target: saved address and page address, split at the first line feed.
#include "client/items/url_match.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = input.indexOf(QLatin1Char('\n'));
    const QString item = split < 0 ? input : input.left(split);
    const QString page = split < 0 ? input : input.mid(split + 1);

    if (const auto url = qh::client::normalizeUrl(item)) {
        const QString scheme = url->scheme();
        if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
            std::abort();
        }
        // A saved address always matches a page at its own URL.
        if (qh::client::matchUrl(item, url->toString(), false) != qh::client::UrlMatch::Exact) {
            std::abort();
        }
    }
    const auto forward = qh::client::matchUrl(item, page, true);
    const auto without = qh::client::matchUrl(item, page, false);
    // Allowing subdomains can only make a match better.
    if (static_cast<int>(forward) > static_cast<int>(without)) {
        std::abort();
    }
    qh::client::validPageUrl(page);
    qh::client::baseDomain(page);
    return 0;
}
