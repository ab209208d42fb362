#include "update/update_rules.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

namespace qh::update {

QString checkUpdateAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return QStringLiteral("The update address isn't valid.");
    }
    if (url.scheme().toLower() == QStringLiteral("https")) {
        return {};
    }
    return QStringLiteral("Updates are only fetched over HTTPS.");
}

int preReleaseRank(const QString& tag)
{
    if (tag.isEmpty()) {
        return 3;
    }
    if (tag.startsWith(QStringLiteral("rc"))) {
        return 2;
    }
    if (tag.startsWith(QStringLiteral("beta"))) {
        return 1;
    }
    if (tag.startsWith(QStringLiteral("alpha"))) {
        return 0;
    }
    return -1;
}

int compareVersions(const QString& a, const QString& b)
{
    const auto split = [](const QString& text) {
        const qsizetype dash = text.indexOf(u'-');
        const QString numbers = dash < 0 ? text : text.left(dash);
        return std::pair{numbers.split(u'.'), dash < 0 ? QString() : text.mid(dash + 1)};
    };
    const auto [left, leftTag] = split(a);
    const auto [right, rightTag] = split(b);
    const auto component = [](const QStringList& parts, qsizetype i) {
        bool ok = false;
        const qlonglong value = i < parts.size() ? parts[i].toLongLong(&ok, 10) : 0;
        return ok ? value : 0;
    };
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qlonglong x = component(left, i);
        const qlonglong y = component(right, i);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return preReleaseRank(leftTag) - preReleaseRank(rightTag);
}

QSslConfiguration updateTls(const QList<QSslCertificate>& extraRoots)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!extraRoots.isEmpty()) {
        tls.addCaCertificates(extraRoots);
    }
    return tls;
}

QNetworkRequest updateRequest(const QUrl& url, const QString& version, const QSslConfiguration& tls)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("TarnwickPasswords/%1").arg(version));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setSslConfiguration(tls);
    return request;
}

QUrl updateFeedUrl(const QString& builtIn)
{
    const QString overridden = qEnvironmentVariable("TARNWICK_UPDATE_FEED").trimmed();
    return QUrl(overridden.isEmpty() ? builtIn : overridden, QUrl::TolerantMode);
}

QString fileSha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace qh::update
