#pragma once

#include "update/update_info.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace qh::update {

// Reads the update feed and decides whether it offers a version newer than the running one.
// One request at a time; the feed is read up to 1 MiB and no further.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxFeedBytes = 1024 * 1024;
    static constexpr int timeoutMs = 30000;

    UpdateChecker(QUrl feedUrl, QString runningVersion, QSslConfiguration tls, QObject* parent = nullptr);
    ~UpdateChecker() override;

    void setSkippedVersion(const QString& version) { skippedVersion = version; }
    bool busy() const;

    // Does nothing while a check runs. An automatic check passes over the skipped version.
    void check(bool interactive);

signals:
    void available(const qh::update::UpdateInfo& info);
    void upToDate();
    void failed(const QString& reason);

private:
    void onReadyRead();
    void onFinished();

    QNetworkAccessManager network;
    QUrl feedUrl;
    QString runningVersion;
    QSslConfiguration tls;
    QString skippedVersion;
    QPointer<QNetworkReply> reply;
    QByteArray body;
    bool interactive = false;
};

} // namespace qh::update
