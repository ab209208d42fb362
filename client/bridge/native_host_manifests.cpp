#include "client/bridge/native_host_manifests.h"

#include "bridge-common/private_file.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

namespace qh::client {

namespace {

// Larger than any manifest we write; anything bigger is not ours and gets replaced.
constexpr qint64 maxManifestBytes = 64 * 1024;

} // namespace

QByteArray nativeHostManifest(BrowserFamily family, const QString& hostPath, const QStringList& extensionIds)
{
    QJsonArray allowed;
    for (const QString& id : extensionIds) {
        allowed.append(family == BrowserFamily::Chromium ? QStringLiteral("chrome-extension://%1/").arg(id) : id);
    }
    QJsonObject manifest{
        {QStringLiteral("name"), QString::fromLatin1(nativeHostName)},
        {QStringLiteral("description"), QStringLiteral("Tarnwick Passwords")},
        {QStringLiteral("path"), hostPath},
        {QStringLiteral("type"), QStringLiteral("stdio")},
    };
    manifest.insert(family == BrowserFamily::Chromium ? QStringLiteral("allowed_origins")
                                                      : QStringLiteral("allowed_extensions"),
                    allowed);
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

bool installNativeHostManifest(const QString& folder, const QByteArray& manifest)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(nativeHostName) + QStringLiteral(".json");
    // readPrivateFile refuses links and files others may change: those are rewritten as ours.
    if (readPrivateFile(path, maxManifestBytes) == manifest) {
        return true;
    }
    if (!ensureOwnFolder(folder) || !replaceFile(path, manifest)) {
        qWarning().noquote() << "Couldn't write the browser's host manifest" << path;
        return false;
    }
    return true;
}

void installUserNativeHostManifests(const QString& hostPath)
{
    if (!QFileInfo(hostPath).isExecutable()) {
        qWarning().noquote() << "No native host at" << hostPath << "; browsers can't reach the application";
        return;
    }
    const QString host = QFileInfo(hostPath).canonicalFilePath();
    for (const ManifestPlace& place : userManifestPlaces()) {
        const QStringList ids{QString::fromLatin1(place.family == BrowserFamily::Chromium ? chromiumExtensionId
                                                                                          : firefoxExtensionId)};
        installNativeHostManifest(place.folder, nativeHostManifest(place.family, host, ids));
    }
}

} // namespace qh::client
