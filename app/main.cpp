#include "app/application_identity.h"
#include "app/crypto_failure.h"
#include "bridge-common/data_directory.h"
#include "client/access/qt_http_transport.h"
#include "client/bridge/bridge_server.h"
#include "client/bridge/bridge_service.h"
#include "client/bridge/native_host_manifests.h"
#include "client/core/app_controller.h"
#include "client/hello/secret_service_keystore.h"
#include "crypto/initialize.h"
#include "platform/instance_guard.h"
#include "platform/process_hardening.h"
#include "ui/bridge/bridge_prompt.h"
#include "ui/shell/desktop_shell.h"
#include "ui/shell/hello_prompt.h"
#include "ui/window/app_window.h"
#include "ui/window/theme.h"
#include "update/update_controller.h"
#include "update/update_rules.h"

#include <QApplication>
#include <QSslCertificate>
#include <QtDebug>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// A desktop's own shortcut settings can run this to open quick search on any session.
bool quickSearchRequested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick-search") == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    qh::platform::hardenProcess();
    qh::client::setApplicationIdentity();
    // Names the installed desktop entry: the Wayland app id, which the shell and the portal know us by.
    QGuiApplication::setDesktopFileName(QStringLiteral(TARNWICK_APP_IDENTIFIER));

    try {
        qh::crypto::ensureInitialized();
    } catch (const std::exception& error) {
        return qh::client::reportCryptoFailure(argc, argv, QString::fromUtf8(error.what()));
    }

    auto guard = std::make_unique<qh::platform::InstanceGuard>();
    if (guard->runningElsewhere()) {
        if (quickSearchRequested(argc, argv) ? guard->requestQuickSearch() : guard->requestShow()) {
            return 0;
        }
        std::fputs("Tarnwick Passwords is already running but didn't answer.\n", stderr);
        return 1;
    }

    int exitCode = 0;
    {
        QApplication application(argc, argv);
        // Closing a window is the window's decision (it may go to the tray); logging out ends the program.
        QApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &application, &QCoreApplication::quit,
                         Qt::DirectConnection);

        qInfo().noquote() << "Data directory:" << qh::client::dataDirectory();

        qh::ui::applyTheme();

        qh::client::QtHttpTransport transport;
        qh::client::SecretServiceKeystore helloKeystore(&qh::ui::HelloPrompt::ask);
        const QString service = QStringLiteral(TARNWICK_SERVICE_URL);
        qh::client::Config config;
        config.apiBaseUrl = service + QStringLiteral("/api");
        config.authBaseUrl = service + QStringLiteral("/account");
        config.accountBaseUrl = service + QStringLiteral("/account");
        config.clientId = QStringLiteral("quillhaven-desktop");
        config.redirectUri = QStringLiteral(TARNWICK_APP_IDENTIFIER ".desktop://auth/callback");
        config.scope = QStringLiteral("openid email profile offline_access");
        config.dataDir = qh::client::dataDirectory();
        config.hubUrl = service + QStringLiteral("/hubs/vault");
        config.breachRangeUrl = QStringLiteral(TARNWICK_BREACH_RANGE_URL);
        config.helloKeystore = &helloKeystore;
        config.webVaultUrl = QStringLiteral(TARNWICK_WEB_VAULT_URL);
        config.accountSiteUrl = QStringLiteral(TARNWICK_ACCOUNT_SITE_URL);
        qh::client::AppController controller(transport, std::move(config));

        qh::ui::AppWindow window(controller);
        qh::ui::DesktopShell shell(controller, window, guard->takeShowChannel());

        qh::ui::BridgePrompt bridgeUi(&window);
        qh::client::BridgeService bridgeService(controller, bridgeUi);
        // Without a bridge the application works as before; the native host then answers the browser itself.
        const QString nativeHost = QCoreApplication::applicationDirPath() + QStringLiteral("/quillhaven-native-host");
        qh::client::BridgeServer bridge(bridgeService, qh::client::dataDirectory(), nativeHost);
        bridge.start();
        qh::client::installUserNativeHostManifests(nativeHost);

        qh::update::UpdateEnvironment updateEnvironment;
#ifdef TARNWICK_UPDATE_DEV_CA
        // A development build also trusts the stand-in server's own certificate for updates.
        updateEnvironment.tls =
            qh::update::updateTls(QSslCertificate::fromPath(QStringLiteral(TARNWICK_UPDATE_DEV_CA), QSsl::Pem));
#endif
        qh::update::UpdateController updates(controller.settings(),
                                             qh::update::updateFeedUrl(QStringLiteral(TARNWICK_UPDATE_FEED_URL)),
                                             QStringLiteral(TARNWICK_VERSION), std::move(updateEnvironment));
        window.setUpdateController(&updates);
        updates.start();
        QObject::connect(&updates, &qh::update::UpdateController::quitToInstall, &application, [&controller] {
            controller.lock(QString());
            QCoreApplication::quit();
        });

        window.show();
        controller.start();
        exitCode = QApplication::exec();
        bridge.stop();
    }
    guard.reset();
    return exitCode;
}
