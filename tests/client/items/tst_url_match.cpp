/*
 * Checks the URL helpers. normalizeUrl and openableUrl turn typed text into an http or https
 * address or nothing, and validPageUrl accepts any URL that has a scheme. matchUrl ranks how an
 * item's address relates to a page as Exact, Subdomain, Fuzzy or None, with baseDomain giving the
 * shared part used for Fuzzy. In each data function an empty expected string means no result.
 */
#include "client/items/url_match.h"

#include <QTest>

using namespace qh::client;

// Registering UrlMatch lets it serve as a QTest column and QFETCH type.
Q_DECLARE_METATYPE(UrlMatch)

class TestUrlMatch : public QObject
{
    Q_OBJECT

private slots:
    void normalize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: nothing
        // Text without a scheme gets https. Scheme and host are lower-cased and surrounding spaces
        // trimmed, and only http and https survive.
        QTest::newRow("bare host") << "example.com"
                                   << "https://example.com";
        QTest::newRow("host and port") << "example.com:8443/login"
                                       << "https://example.com:8443/login";
        QTest::newRow("http kept") << "  HTTP://Example.com/a "
                                   << "http://example.com/a";
        QTest::newRow("ftp refused") << "ftp://files.example.com"
                                     << "";
        QTest::newRow("javascript refused") << "javascript:alert(1)"
                                            << "";
        QTest::newRow("white space") << "   "
                                     << "";
        // A URL whose host is empty or contains a space is refused.
        QTest::newRow("no host") << "https:///path"
                                 << "";
        QTest::newRow("bad characters") << "exa mple.com"
                                        << "";
    }

    void normalize()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto url = normalizeUrl(text);
        // A missing result maps to an empty QString, so one comparison covers both outcomes.
        QCOMPARE(url ? url->toString() : QString(), expected);
    }

    // Only these ever reach the desktop's browser from the item detail.
    void openable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // the encoded address handed on; empty: no Open action
        // Unlike normalizeUrl's rows, a bare single word is refused here unless a scheme is given.
        // A dotted name or an IPv4 address without a scheme gets https.
        QTest::newRow("https") << "https://example.com/login?next=1"
                               << "https://example.com/login?next=1";
        QTest::newRow("host without scheme") << "example.com"
                                             << "https://example.com";
        QTest::newRow("javascript") << "javascript:alert(document.cookie)"
                                    << "";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("bare word") << "intranet"
                                   << "";
        QTest::newRow("word with scheme") << "http://intranet:8080/"
                                          << "http://intranet:8080/";
        QTest::newRow("address without scheme") << "192.168.1.1"
                                                << "https://192.168.1.1";
        // The non-ASCII host comes out in its xn-- ACE form because the encoded address is what is
        // compared.
        QTest::newRow("idn") << "bücher.example/kasse"
                             << "https://xn--bcher-kva.example/kasse";
        QTest::newRow("sentence") << "ask Robin for it"
                                  << "";
    }

    void openable()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto url = openableUrl(text);
        // toEncoded yields percent- and ACE-encoded ASCII bytes, so reading them as Latin-1 loses
        // nothing.
        QCOMPARE(url ? QString::fromLatin1(url->toEncoded()) : QString(), expected);
    }

    void pageUrls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("usable");
        // Any scheme is accepted, but nothing is added when the scheme is missing, and empty text
        // is refused.
        QTest::newRow("https") << "https://example.com/x" << true;
        QTest::newRow("other scheme kept") << "chrome-extension://abc/page.html" << true;
        QTest::newRow("no scheme") << "example.com" << false;
        QTest::newRow("empty") << "" << false;
    }

    void pageUrls()
    {
        QFETCH(QString, text);
        QFETCH(bool, usable);
        QCOMPARE(validPageUrl(text).has_value(), usable);
    }

    void matching_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("subdomains");
        QTest::addColumn<UrlMatch>("expected");
        // Hosts compare without regard to case, and ports and paths are ignored, as the IPv4 and
        // IPv6 rows with different ports show.
        QTest::newRow("same host, other case") << "Example.COM"
                                               << "https://example.com/login" << true << UrlMatch::Exact;
        // Containment counts in either direction. With subdomains off it drops to Fuzzy, the rank
        // for hosts that share a base domain.
        QTest::newRow("page below item") << "example.com"
                                         << "https://login.example.com" << true << UrlMatch::Subdomain;
        QTest::newRow("page below item, subdomains off") << "example.com"
                                                         << "https://login.example.com" << false << UrlMatch::Fuzzy;
        QTest::newRow("item below page") << "https://login.example.com"
                                         << "https://example.com" << true << UrlMatch::Subdomain;
        QTest::newRow("siblings") << "a.example.com"
                                  << "https://b.example.com" << true << UrlMatch::Fuzzy;
        // Containment is checked on whole labels, so a host that merely ends in the same
        // characters is None.
        QTest::newRow("suffix is not a subdomain") << "example.com"
                                                   << "https://badexample.com" << true << UrlMatch::None;
        QTest::newRow("unrelated") << "example.com"
                                   << "https://example.org" << true << UrlMatch::None;
        // Addresses never match partially: IPv4 hosts that share their last two numbers are still
        // None.
        QTest::newRow("different IPv4") << "10.0.0.1"
                                        << "https://10.0.0.2" << true << UrlMatch::None;
        QTest::newRow("same IPv4") << "http://10.0.0.1:8080"
                                   << "http://10.0.0.1/admin" << true << UrlMatch::Exact;
        QTest::newRow("IPv4 sharing last labels") << "1.2.3.4"
                                                  << "https://9.9.3.4" << true << UrlMatch::None;
        QTest::newRow("same IPv6") << "https://[::1]/"
                                   << "https://[::1]:8443/" << true << UrlMatch::Exact;
        // An item address with a refused scheme never matches, and neither does a page that is
        // malformed or has no host.
        QTest::newRow("ftp item") << "ftp://example.com"
                                  << "https://example.com" << true << UrlMatch::None;
        // Two different single-label hosts have no base domain to share, so they are None.
        QTest::newRow("single labels") << "intranet"
                                       << "https://wiki" << true << UrlMatch::None;
        QTest::newRow("bad page") << "example.com"
                                  << "https://exa mple.com" << true << UrlMatch::None;
        QTest::newRow("page without host") << "example.com"
                                           << "about:blank" << true << UrlMatch::None;
        // The base domain is the last two labels, so unrelated hosts under co.uk rank as Fuzzy.
        QTest::newRow("shared two-label suffix") << "shop.co.uk"
                                                 << "https://bank.co.uk" << true << UrlMatch::Fuzzy;
    }

    void matching()
    {
        QFETCH(QString, item);
        QFETCH(QString, page);
        QFETCH(bool, subdomains);
        QFETCH(UrlMatch, expected);
        QCOMPARE(matchUrl(item, page, subdomains), expected);
    }

    void baseDomains_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("base");
        QTest::newRow("deep") << "a.b.example.com"
                              << "example.com";
        // A trailing dot's empty label is dropped before the last two labels are taken. Fewer than
        // two labels give an empty result.
        QTest::newRow("empty labels") << "example.com."
                                      << "example.com";
        QTest::newRow("single label") << "localhost"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void baseDomains()
    {
        QFETCH(QString, host);
        QFETCH(QString, base);
        QCOMPARE(baseDomain(host), base);
    }

    void names()
    {
        QCOMPARE(urlMatchName(UrlMatch::Exact), QStringLiteral("exact"));
        QCOMPARE(urlMatchName(UrlMatch::Subdomain), QStringLiteral("subdomain"));
        QCOMPARE(urlMatchName(UrlMatch::Fuzzy), QStringLiteral("fuzzy"));
        QCOMPARE(urlMatchName(UrlMatch::None), QStringLiteral("none"));
    }
};

QTEST_APPLESS_MAIN(TestUrlMatch)
#include "tst_url_match.moc"
