// Build tool: writes the system-wide native-messaging host manifests with the function that writes the
// per-user ones at start, so that the package and the running application never disagree.
// Usage: write_host_manifests HOST_PATH CHROMIUM_MANIFEST FIREFOX_MANIFEST
#include "client/bridge/native_host_manifests.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool writeManifest(const QString& path, const QByteArray& text)
{
    // Browsers look the file up by the host's name: a build whose application id differs must not pass.
    const QString expected = QLatin1String(qh::client::nativeHostName) + QStringLiteral(".json");
    if (QFileInfo(path).fileName() != expected) {
        std::fprintf(stderr, "write_host_manifests: %s must be named %s\n", qPrintable(path), qPrintable(expected));
        return false;
    }
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text) != text.size() || !file.flush()) {
        std::fprintf(stderr, "write_host_manifests: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4 || !QDir::isAbsolutePath(arguments.at(1))) {
        std::fprintf(stderr, "usage: write_host_manifests ABSOLUTE_HOST_PATH CHROMIUM_MANIFEST FIREFOX_MANIFEST\n");
        return 2;
    }
    using qh::client::BrowserFamily;
    const QString host = arguments.at(1);
    const QStringList chromium{QString::fromLatin1(qh::client::chromiumExtensionId)};
    const QStringList firefox{QString::fromLatin1(qh::client::firefoxExtensionId)};
    const bool written =
        writeManifest(arguments.at(2), qh::client::nativeHostManifest(BrowserFamily::Chromium, host, chromium)) &&
        writeManifest(arguments.at(3), qh::client::nativeHostManifest(BrowserFamily::Firefox, host, firefox));
    return written ? 0 : 1;
}
