// Our extension's popup in headless Chromium, through the real native host, against a vault of
// 10,000 logins in this process.
//   popup_open_to_list_ms  the popup page's start until its list of the page's logins is on
//                          screen, median of 20
#include "client/bridge/bridge_server.h"
#include "client/bridge/bridge_service.h"
#include "client/bridge/native_host_manifests.h"
#include "crypto/initialize.h"
#include "support/controller_driver.h"
#include "support/sample_vault.h"
#include "support/scripted_bridge_ui.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int vaultLogins = 10000;

// Logins spread over 2,500 sites; a few of them for the page the popup is opened on.
std::vector<qh::test::SampleItem> manyLogins(const std::string& pageUrl)
{
    std::vector<qh::test::SampleItem> items;
    for (int i = 0; i < vaultLogins; ++i) {
        const std::string url = i % 2000 == 0 ? pageUrl : "https://site" + std::to_string(i % 2500) + ".com/signin";
        items.emplace_back("item-" + std::to_string(i), 0,
                           qh::test::loginPayload("Login " + std::to_string(i), "user" + std::to_string(i),
                                                  "password-" + std::to_string(i), url));
    }
    return items;
}

int fail(const char* what)
{
    std::fprintf(stderr, "extension_bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    qh::crypto::ensureInitialized();

    QHttpServer site;
    site.route(QStringLiteral("/login"), [] {
        return QHttpServerResponse("text/html", "<!doctype html><title>Sign in</title><form><input name=username>"
                                                "<input type=password name=password></form>");
    });
    const quint16 port = site.listen(QHostAddress::LocalHost, 0);
    const QString page = QStringLiteral("http://127.0.0.1:%1/login").arg(port);

    qh::test::ControllerDriver driver;
    qh::test::ScriptedBridgeUi ui;
    qh::client::BridgeService service(driver.app(), ui);
    if (port == 0 || !driver.toUnlocked() || !qh::test::serveVault(driver, manyLogins(page.toStdString()))) {
        return fail("the vault didn't open");
    }
    QTemporaryDir root;
    qh::client::BridgeServer bridge(service, root.filePath(QStringLiteral("Tarnwick/Passwords")),
                                    QStringLiteral(TARNWICK_NATIVE_HOST));
    const QString profile = root.filePath(QStringLiteral("profile"));
    const QJsonObject config{{QStringLiteral("chromium"), QStringLiteral("/usr/bin/chromium")},
                             {QStringLiteral("extension"), QStringLiteral(TARNWICK_EXTENSION)},
                             {QStringLiteral("profile"), profile},
                             {QStringLiteral("steps"), QJsonArray{QJsonObject{{QStringLiteral("open"), page}},
                                                                  QJsonObject{{QStringLiteral("time"), 20}}}}};
    QFile configFile(root.filePath(QStringLiteral("config.json")));
    if (!bridge.start() || !configFile.open(QIODevice::WriteOnly) ||
        configFile.write(QJsonDocument(config).toJson()) < 0 ||
        !qh::client::installNativeHostManifest(
            profile + QStringLiteral("/NativeMessagingHosts"),
            qh::client::nativeHostManifest(qh::client::BrowserFamily::Chromium, QStringLiteral(TARNWICK_NATIVE_HOST),
                                           {QLatin1String(qh::client::chromiumExtensionId)}))) {
        return fail("the bridge or the browser's profile couldn't be set up");
    }
    configFile.close();

    QProcess browser;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOCALAPPDATA"), root.path());
    browser.setProcessEnvironment(environment);
    browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    browser.start(QStringLiteral(TARNWICK_NODE), {QStringLiteral(TARNWICK_DRIVER), configFile.fileName()});
    // The service answers on this thread: the event loop runs while the browser works.
    QEventLoop loop;
    QObject::connect(&browser, &QProcess::finished, &loop, &QEventLoop::quit);
    if (!browser.waitForStarted()) {
        return fail("node didn't start");
    }
    loop.exec();

    const QJsonObject report = QJsonDocument::fromJson(browser.readAllStandardOutput()).object();
    std::vector<double> times;
    for (const QJsonValue time : report.value(QStringLiteral("times")).toArray()) {
        times.push_back(time.toDouble());
    }
    if (times.size() != 20 ||
        report.value(QStringLiteral("values")).toObject().value(QStringLiteral("listed")).toInt() == 0) {
        std::fprintf(stderr, "%s\n", qPrintable(report.value(QStringLiteral("failure")).toString()));
        return fail("the popup never listed the page's logins");
    }
    std::sort(times.begin(), times.end());
    std::printf("popup_open_to_list_ms: %.1f\n", times[times.size() / 2]);
    return 0;
}
