#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qh::client {

// A browser finds the native host through a small JSON file of its own, one per host name, in a
// folder it reads at each connectNative. The application keeps the per-user ones pointing at the
// host beside it, so that a moved or updated installation keeps working without a setting.

// The registered name of the host: reverse-domain form, which every browser accepts.
inline constexpr auto nativeHostName = "app.tarnwick.passwords";
// Our extension's id in Chromium-family browsers: fixed by the public key in its manifest.
inline constexpr auto chromiumExtensionId = "dphikjgphpcegggkaeaeniaihghohegh";
inline constexpr auto firefoxExtensionId = "browser-extension@tarnwick.app";

enum class BrowserFamily { Chromium, Firefox };

struct ManifestPlace
{
    QString folder;
    BrowserFamily family;
};

// The manifest text: Chromium-family browsers take origins, Firefox takes extension ids.
QByteArray nativeHostManifest(BrowserFamily family, const QString& hostPath, const QStringList& extensionIds);

// The per-user folders of Chromium, Google Chrome, Microsoft Edge, Brave and Firefox.
QList<ManifestPlace> userManifestPlaces();

// Writes the manifest as `<folder>/<nativeHostName>.json` unless the same text is there already,
// creating the missing folders as 0700. A link in its place is replaced, never followed. False
// when the file could not be written.
bool installNativeHostManifest(const QString& folder, const QByteArray& manifest);

// Every per-user manifest for our extension and the host at hostPath; failures go to the log only,
// since the browser then just finds no host.
void installUserNativeHostManifests(const QString& hostPath);

} // namespace qh::client
