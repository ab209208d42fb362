#include "update/update_checker.h"

#include "update/update_rules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>

#include <optional>

namespace qh::update {

namespace {

std::optional<UpdateInfo> parseFeed(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject feed = document.object();
    UpdateInfo info;
    info.version = feed.value(QLatin1String("version")).toString();
    if (info.version.isEmpty()) {
        return std::nullopt;
    }
    info.date = QDateTime::fromString(feed.value(QLatin1String("date")).toString(), Qt::ISODate);
    info.url = QUrl(feed.value(QLatin1String("url")).toString(), QUrl::TolerantMode);
    info.notes = feed.value(QLatin1String("notes")).toString();
    info.size = feed.value(QLatin1String("size")).toInteger(0);
    info.sha256 = feed.value(QLatin1String("sha256")).toString();
    info.mandatory = feed.value(QLatin1String("mandatory")).toBool(false);
    return info;
}

} // namespace

UpdateChecker::UpdateChecker(QUrl feedUrl, QString runningVersion, QSslConfiguration tls, QObject* parent)
    : QObject(parent)
    , feedUrl(std::move(feedUrl))
    , runningVersion(std::move(runningVersion))
    , tls(std::move(tls))
{
    qRegisterMetaType<UpdateInfo>();
}

UpdateChecker::~UpdateChecker()
{
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        delete reply;
    }
}

bool UpdateChecker::busy() const
{
    return reply != nullptr;
}

void UpdateChecker::check(bool interactiveCheck)
{
    if (reply) {
        return;
    }
    interactive = interactiveCheck;
    if (const QString problem = checkUpdateAddress(feedUrl); !problem.isEmpty()) {
        emit failed(problem);
        return;
    }
    QNetworkRequest request = updateRequest(feedUrl, runningVersion, tls);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setTransferTimeout(timeoutMs);
    body.clear();
    reply = network.get(request);
    connect(reply, &QNetworkReply::readyRead, this, &UpdateChecker::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &UpdateChecker::onFinished);
}

void UpdateChecker::onReadyRead()
{
    body += reply->read(maxFeedBytes - body.size());
    if (body.size() >= maxFeedBytes) {
        // What follows the first MiB is never read: the check ends with what it has.
        reply->disconnect(this);
        reply->abort();
        onFinished();
    }
}

void UpdateChecker::onFinished()
{
    QNetworkReply* finished = reply;
    reply = nullptr;
    finished->deleteLater();
    if (body.size() < maxFeedBytes) {
        if (finished->error() != QNetworkReply::NoError) {
            emit failed(QStringLiteral("Couldn't check for updates. Check your connection and try again."));
            return;
        }
        body += finished->read(maxFeedBytes - body.size());
    }
    const auto info = parseFeed(body);
    body.clear();
    if (!info) {
        emit failed(QStringLiteral("The update feed couldn't be read."));
        return;
    }
    if (compareVersions(info->version, runningVersion) <= 0 || (!interactive && info->version == skippedVersion)) {
        emit upToDate();
        return;
    }
    if (const QString problem = checkUpdateAddress(info->url); !problem.isEmpty()) {
        emit failed(problem);
        return;
    }
    static const QRegularExpression digest(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!digest.match(info->sha256).hasMatch()) {
        emit failed(QStringLiteral("The update feed has no valid SHA-256 for the installer, so it can't be verified."));
        return;
    }
    emit available(*info);
}

} // namespace qh::update
