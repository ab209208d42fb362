#pragma once

#include "client/bridge/bridge_server.h"
#include "client/bridge/bridge_service.h"
#include "client/bridge/native_host_manifests.h"
#include "support/controller_fixture.h"
#include "ui/bridge/bridge_prompt.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <chrono>

// Chromium for a browser test, or the test ends: failed where the test command asked for the
// browser (scripts/test installs it), skipped elsewhere.
#define QH_REQUIRE_CHROMIUM(path)                                                                                      \
    do {                                                                                                               \
        (path) = QStandardPaths::findExecutable(QStringLiteral("chromium"));                                          \
        if ((path).isEmpty()) {                                                                                        \
            if (qEnvironmentVariableIsSet("TARNWICK_REQUIRE_BROWSER")) {                                               \
                QFAIL("Chromium is not installed: run scripts/setup.");                                               \
            }                                                                                                          \
            QSKIP("Chromium is not installed (scripts/setup installs it).");                                          \
        }                                                                                                              \
    } while (false)

namespace qh::test {

// The application's side of a browser test, as at start-up: the real prompt over a main window,
// the protocol service, and the bridge admitting the built native host. The data directory is a
// throw-away one under localAppData(), where a host started with LOCALAPPDATA set to it looks.
struct DesktopBridge
{
    DesktopBridge(client::AppController& controller, const QString& hostPath)
        : hostPath(hostPath)
        , prompt(&window, std::chrono::milliseconds(0)) // the seam: Allow may be clicked at once
        , service(controller, prompt)
        , bridge(service, root.filePath(QStringLiteral("Tarnwick/Passwords")), hostPath)
    {}

    QString localAppData() const { return root.path(); }

    // A Chromium profile under the data folder that lets this extension reach the host.
    QString chromiumProfile(const QString& extensionId) const
    {
        const QString profile = root.filePath(QStringLiteral("profile"));
        const bool written = client::installNativeHostManifest(
            profile + QStringLiteral("/NativeMessagingHosts"),
            client::nativeHostManifest(client::BrowserFamily::Chromium, hostPath, {extensionId}));
        return written ? profile : QString();
    }

    const QString hostPath;
    QTemporaryDir root;
    QWidget window;
    ui::BridgePrompt prompt;
    client::BridgeService service;
    client::BridgeServer bridge;
};

} // namespace qh::test
