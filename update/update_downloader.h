#pragma once

#include "update/update_info.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

class QNetworkReply;

namespace qh::update {

// Streams an offered installer package to the updates folder, then its detached signature
// beside it. Only a file whose SHA-256 matches the feed's is handed over; a failed or cancelled
// download leaves nothing behind.
class UpdateDownloader : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxInstallerBytes = 512LL * 1024 * 1024;
    static constexpr qint64 maxSignatureBytes = 64 * 1024;

    // folder: where packages land; cap: the most bytes an installer may have.
    UpdateDownloader(QString runningVersion, QSslConfiguration tls, QString folder = defaultFolder(),
                     qint64 cap = maxInstallerBytes, QObject* parent = nullptr);
    ~UpdateDownloader() override;

    static QString defaultFolder();
    // The package's name for a version; only [0-9A-Za-z.-] of the version are kept, so the name
    // never leaves the folder.
    static QString fileNameFor(const QString& version);

    void start(const UpdateInfo& info);
    // Stops a running download and deletes what it wrote.
    void cancel();

signals:
    void progress(qint64 received, qint64 total);
    void finished(const QString& path);
    void failed(const QString& reason);

private:
    void onInstallerData();
    void onInstallerFinished();
    void onSignatureFinished();
    void releaseReply();
    void fail(const QString& reason);
    bool append(const QByteArray& bytes);

    QNetworkAccessManager network;
    QString runningVersion;
    QSslConfiguration tls;
    QString folder;
    qint64 cap;
    QPointer<QNetworkReply> reply;
    QFile file;
    qint64 written = 0;
    UpdateInfo info;
};

} // namespace qh::update
