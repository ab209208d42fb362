#include "client/bridge/native_host_manifests.h"

#include <QDir>
#include <QStandardPaths>

namespace qh::client {

QList<ManifestPlace> userManifestPlaces()
{
    // Chromium-family browsers keep their profiles under the XDG config folder; Firefox in ~/.mozilla.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString hosts = QStringLiteral("/NativeMessagingHosts");
    return {
        {config + QStringLiteral("/chromium") + hosts, BrowserFamily::Chromium},
        {config + QStringLiteral("/google-chrome") + hosts, BrowserFamily::Chromium},
        {config + QStringLiteral("/microsoft-edge") + hosts, BrowserFamily::Chromium},
        {config + QStringLiteral("/BraveSoftware/Brave-Browser") + hosts, BrowserFamily::Chromium},
        {QDir::homePath() + QStringLiteral("/.mozilla/native-messaging-hosts"), BrowserFamily::Firefox},
    };
}

} // namespace qh::client
