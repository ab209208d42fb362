#include "update/update_downloader.h"

#include "bridge-common/private_file.h"
#include "update/update_rules.h"

#include <QDir>
#include <QNetworkReply>
#include <QRegularExpression>

namespace qh::update {

namespace {

QString savedFailure()
{
    return QStringLiteral("The update couldn't be saved to disk.");
}

QString signaturePathOf(const QString& path)
{
    return path + QStringLiteral(".sig");
}

} // namespace

UpdateDownloader::UpdateDownloader(QString runningVersion, QSslConfiguration tls, QString folder, qint64 cap,
                                   QObject* parent)
    : QObject(parent)
    , runningVersion(std::move(runningVersion))
    , tls(std::move(tls))
    , folder(std::move(folder))
    , cap(cap)
{
    qRegisterMetaType<UpdateInfo>();
}

UpdateDownloader::~UpdateDownloader()
{
    cancel();
}

QString UpdateDownloader::defaultFolder()
{
    return QDir::tempPath() + QStringLiteral("/tarnwick-passwords-updates");
}

QString UpdateDownloader::fileNameFor(const QString& version)
{
    static const QRegularExpression outside(QStringLiteral("[^0-9A-Za-z.-]"));
    return QStringLiteral("tarnwick-passwords_%1_amd64.deb").arg(QString(version).remove(outside));
}

void UpdateDownloader::start(const UpdateInfo& offered)
{
    cancel();
    info = offered;
    if (const QString problem = checkUpdateAddress(info.url); !problem.isEmpty()) {
        emit failed(problem);
        return;
    }
    // The temporary folder is shared with every user: ours must be a folder only we can write to,
    // or someone else could swap the package between its checks and the installer.
    if (!client::ensurePrivateDirectory(folder)) {
        emit failed(savedFailure());
        return;
    }
    file.setFileName(QDir(folder).filePath(fileNameFor(info.version)));
    QFile::remove(signaturePathOf(file.fileName())); // a signature left from an earlier download
    written = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.setFileName(QString());
        emit failed(savedFailure());
        return;
    }
    reply = network.get(updateRequest(info.url, runningVersion, tls));
    connect(reply, &QNetworkReply::downloadProgress, this, &UpdateDownloader::progress);
    connect(reply, &QNetworkReply::readyRead, this, &UpdateDownloader::onInstallerData);
    connect(reply, &QNetworkReply::finished, this, &UpdateDownloader::onInstallerFinished);
}

void UpdateDownloader::cancel()
{
    releaseReply();
    file.close();
    if (!file.fileName().isEmpty()) {
        QFile::remove(file.fileName());
        QFile::remove(signaturePathOf(file.fileName()));
        file.setFileName(QString());
    }
}

void UpdateDownloader::releaseReply()
{
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
}

void UpdateDownloader::fail(const QString& reason)
{
    cancel();
    emit failed(reason);
}

bool UpdateDownloader::append(const QByteArray& bytes)
{
    // The cap guards the disk against a download that never ends.
    if (written + bytes.size() > cap || file.write(bytes) != bytes.size()) {
        return false;
    }
    written += bytes.size();
    return true;
}

void UpdateDownloader::onInstallerData()
{
    if (written + reply->bytesAvailable() > cap || !append(reply->readAll())) {
        fail(savedFailure());
    }
}

void UpdateDownloader::onInstallerFinished()
{
    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("The download didn't finish. Check your connection and try again."));
        return;
    }
    if (!append(reply->readAll()) || !file.flush()) {
        fail(savedFailure());
        return;
    }
    releaseReply();
    file.close();
    if (fileSha256(file.fileName()).compare(info.sha256, Qt::CaseInsensitive) != 0) {
        fail(QStringLiteral("The downloaded installer doesn't match its published SHA-256, so it was deleted. Try "
                            "again."));
        return;
    }
    QUrl signatureUrl = info.url;
    signatureUrl.setPath(signatureUrl.path() + QStringLiteral(".sig"));
    reply = network.get(updateRequest(signatureUrl, runningVersion, tls));
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        if (reply->bytesAvailable() > maxSignatureBytes) {
            fail(savedFailure());
        }
    });
    connect(reply, &QNetworkReply::finished, this, &UpdateDownloader::onSignatureFinished);
}

void UpdateDownloader::onSignatureFinished()
{
    const QString path = file.fileName();
    const QNetworkReply::NetworkError error = reply->error();
    const QByteArray signature = reply->read(maxSignatureBytes + 1);
    releaseReply();
    if (error == QNetworkReply::ContentNotFoundError) {
        // An unsigned package: the installer's signature check says so in its own words.
    } else if (error != QNetworkReply::NoError) {
        fail(QStringLiteral("The download didn't finish. Check your connection and try again."));
        return;
    } else if (signature.size() > maxSignatureBytes || !client::replaceFile(signaturePathOf(path), signature)) {
        fail(savedFailure());
        return;
    }
    // The verified file is the installer's now; this object no longer deletes it.
    file.setFileName(QString());
    emit finished(path);
}

} // namespace qh::update
