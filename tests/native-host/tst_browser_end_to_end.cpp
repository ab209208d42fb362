// A real Chromium with our test extension talks through the real native host to the bridge of an
// application with a real vault on the stand-in server. The user's answer goes through the real
// prompt; only its wait before Allow is shortened.
#include "bridge-common/bridge_pipe.h"
#include "client/bridge/bridge_server.h"
#include "client/bridge/bridge_service.h"
#include "client/bridge/native_host_manifests.h"
#include "support/controller_fixture.h"
#include "support/stand_in_server.h"
#include "ui/bridge/bridge_prompt.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace qh::client;
using qh::test::Device;
using qh::test::Running;
using qh::test::slowMs;

namespace {

constexpr auto sitePassword = "correct horse for the test page";

enum class AppState { Unlocked, Locked, Stopped };
enum class Answer { None, Allow, Deny };

// Chromium derives an unpacked extension's id from the public key in its manifest.
QString extensionIdOf(const QString& extensionDir)
{
    QFile file(extensionDir + QStringLiteral("/manifest.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray key =
        QByteArray::fromBase64(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("key")).toString().toLatin1());
    QString id;
    for (const char digit : QCryptographicHash::hash(key, QCryptographicHash::Sha256).left(16).toHex()) {
        id += QChar(u'a' + QByteArray(1, digit).toInt(nullptr, 16));
    }
    return id;
}

bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to)) {
        return false;
    }
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name)) {
            return false;
        }
    }
    return true;
}

QWidget* shownPrompt()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("bridgePrompt") && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

// Serves the login page the vault has a login for, and takes the extension's report.
class TestSite
{
public:
    bool listen()
    {
        http.route(QStringLiteral("/login"), [] {
            return QHttpServerResponse(
                "text/html",
                "<!doctype html><title>Sign in</title><form method=post action=/login>"
                "<input name=username autocomplete=username><input type=password name=password "
                "autocomplete=current-password><button>Sign in</button></form>");
        });
        http.route(QStringLiteral("/report"), QHttpServerRequest::Method::Post, [this](const QHttpServerRequest& request) {
            report = QJsonDocument::fromJson(request.body()).object();
            reported = true;
            return QHttpServerResponse(QHttpServerResponse::StatusCode::NoContent);
        });
        port = http.listen(QHostAddress::LocalHost, 0);
        return port != 0;
    }

    QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path)); }

    QHttpServer http;
    quint16 port = 0;
    bool reported = false;
    QJsonObject report;
};

} // namespace

class TestBrowserEndToEnd : public QObject, private qh::test::StandInServer
{
    Q_OBJECT

    QString chromium;
    TestSite site;
    int accounts = 0;

private slots:
    void initTestCase()
    {
        chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty()) {
            // scripts/test installs it and asks for it: the test command never passes without the browser.
            if (qEnvironmentVariableIsSet("TARNWICK_REQUIRE_BROWSER")) {
                QFAIL("Chromium is not installed: run scripts/setup.");
            }
            QSKIP("Chromium is not installed (scripts/setup installs it).");
        }
        QVERIFY(QFileInfo(QStringLiteral(TARNWICK_NATIVE_HOST)).isExecutable());
        QVERIFY(site.listen());
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    void extensionTalksToTheVault_data()
    {
        const QString page = site.url("/login");
        const QJsonObject handshake{{QStringLiteral("type"), QStringLiteral("handshake")}, {QStringLiteral("version"), 1}};
        const QJsonObject lookup{
            {QStringLiteral("type"), QStringLiteral("lookup")}, {QStringLiteral("version"), 1}, {QStringLiteral("url"), page}};
        const QJsonObject reveal{{QStringLiteral("type"), QStringLiteral("reveal")},
                                 {QStringLiteral("version"), 1},
                                 {QStringLiteral("item_id"), QStringLiteral("$item")},
                                 {QStringLiteral("purpose"), QStringLiteral("autofill")},
                                 {QStringLiteral("fields"), QJsonArray{QStringLiteral("username"), QStringLiteral("password")}},
                                 {QStringLiteral("url"), page}};
        const QJsonArray fill{handshake, lookup, reveal};

        QTest::addColumn<AppState>("state");
        QTest::addColumn<QJsonArray>("steps");
        QTest::addColumn<Answer>("answer");
        // The last answer's member that tells the outcome, and its value.
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("expected");

        QTest::newRow("allowed fill") << AppState::Unlocked << fill << Answer::Allow << QStringLiteral("password")
                                      << QString::fromLatin1(sitePassword);
        QTest::newRow("denied fill") << AppState::Unlocked << fill << Answer::Deny << QStringLiteral("error.code")
                                     << QStringLiteral("user_denied");
        QTest::newRow("locked vault") << AppState::Locked << QJsonArray{handshake, lookup} << Answer::None
                                      << QStringLiteral("error.code") << QStringLiteral("vault_locked");
        QTest::newRow("application stopped") << AppState::Stopped << QJsonArray{handshake, lookup} << Answer::None
                                             << QStringLiteral("error.code") << QStringLiteral("not_running");
    }

    void extensionTalksToTheVault()
    {
        QFETCH(AppState, state);
        QFETCH(QJsonArray, steps);
        QFETCH(Answer, answer);
        QFETCH(QString, member);
        QFETCH(QString, expected);

        Device device;
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, QStringLiteral("browser%1@example.com").arg(++accounts)), QString());
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "Test site");
        payload.setString("username", "robin");
        payload.setString("password", sitePassword);
        payload.setString("url", site.url("/login").toStdString());
        std::optional<Result<VaultItem>> created;
        app.controller->store().createItem(payload, qh::vault::ItemType::Login, std::nullopt, false,
                                           [&created](Result<VaultItem> result) { created = std::move(result); });
        QVERIFY(QTest::qWaitFor([&] { return created.has_value(); }, slowMs));
        QVERIFY(created->ok());
        if (state == AppState::Locked) {
            app.controller->lock(QString());
            QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::Locked, slowMs);
        }

        // The application's bridge, as at start-up, with the real prompt over a main window.
        QWidget window;
        qh::ui::BridgePrompt prompt(&window, std::chrono::milliseconds(0));
        BridgeService service(*app.controller, prompt);
        QTemporaryDir root;
        const QString dataDir = root.filePath(QStringLiteral("Tarnwick/Passwords"));
        BridgeServer bridge(service, dataDir, QStringLiteral(TARNWICK_NATIVE_HOST));
        if (state != AppState::Stopped) {
            QVERIFY(bridge.start());
        }

        // The browser: a throw-away profile that knows the host, and the extension with its script.
        const QString extension = root.filePath(QStringLiteral("extension"));
        QVERIFY(copyFolder(QStringLiteral(TARNWICK_TEST_EXTENSION), extension));
        const QJsonObject config{{QStringLiteral("host"), QLatin1String(nativeHostName)},
                                 {QStringLiteral("report"), site.url("/report")},
                                 {QStringLiteral("pipelined"), state == AppState::Stopped},
                                 {QStringLiteral("steps"), steps}};
        QFile configFile(extension + QStringLiteral("/config.json"));
        QVERIFY(configFile.open(QIODevice::WriteOnly));
        configFile.write(QJsonDocument(config).toJson());
        configFile.close();
        const QString profile = root.filePath(QStringLiteral("profile"));
        QVERIFY(installNativeHostManifest(
            profile + QStringLiteral("/NativeMessagingHosts"),
            nativeHostManifest(BrowserFamily::Chromium, QStringLiteral(TARNWICK_NATIVE_HOST), {extensionIdOf(extension)})));

        site.reported = false;
        QProcess browser;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LOCALAPPDATA"), root.path());
        browser.setProcessEnvironment(environment);
        browser.setStandardOutputFile(QProcess::nullDevice());
        browser.setStandardErrorFile(root.filePath(QStringLiteral("chromium.log")));
        // Without the background-networking switches Chromium keeps trying the closed network.
        browser.start(chromium, {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                                 QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                                 QStringLiteral("--disable-background-networking"),
                                 QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                                 QStringLiteral("--user-data-dir=") + profile,
                                 QStringLiteral("--load-extension=") + extension, site.url("/login")});
        QVERIFY(browser.waitForStarted());
        const auto stopBrowser = qScopeGuard([&browser] {
            browser.terminate();
            if (!browser.waitForFinished(10000)) {
                browser.kill();
                browser.waitForFinished();
            }
        });

        bool answered = false;
        QString question;
        bool warned = false;
        const bool reported = QTest::qWaitFor(
            [&] {
                QWidget* shown = shownPrompt();
                if (shown != nullptr && !answered && answer != Answer::None) {
                    auto* button = shown->findChild<QPushButton*>(answer == Answer::Allow ? QStringLiteral("bridgeAllow")
                                                                                          : QStringLiteral("bridgeDeny"));
                    if (button->isEnabled()) {
                        question = shown->findChild<QLabel*>(QStringLiteral("bridgeQuestion"))->text();
                        warned = shown->findChild<QWidget*>(QStringLiteral("bridgeWarning")) != nullptr;
                        QTest::mouseClick(button, Qt::LeftButton);
                        answered = true;
                    }
                }
                return site.reported;
            },
            60000);
        if (!reported) {
            QFile log(root.filePath(QStringLiteral("chromium.log")));
            log.open(QIODevice::ReadOnly);
            qWarning().noquote() << "Chromium's log ends with:" << log.readAll().right(3000);
        }
        QVERIFY2(reported, "The extension reported nothing");
        QCOMPARE(answered, answer != Answer::None);
        if (answered) {
            QCOMPARE(question, QStringLiteral("Let your browser fill this password?"));
            QVERIFY(!warned);
        }

        const QJsonArray answers = site.report.value(QStringLiteral("answers")).toArray();
        QCOMPARE(answers.size(), steps.size());
        const QJsonObject ack = answers.first().toObject();
        QCOMPARE(ack.value(QStringLiteral("type")).toString(), QStringLiteral("handshake_ack"));
        QCOMPARE(ack.value(QStringLiteral("main_process_running")).toBool(), state != AppState::Stopped);
        QCOMPARE(ack.value(QStringLiteral("vault_unlocked")).toBool(), state == AppState::Unlocked);
        if (state == AppState::Unlocked) {
            const QJsonObject found = answers.at(1).toObject().value(QStringLiteral("items")).toArray().first().toObject();
            QCOMPARE(found.value(QStringLiteral("url_match_quality")).toString(), QStringLiteral("exact"));
        }
        QJsonValue outcome = answers.last();
        for (const QString& part : member.split(QLatin1Char('.'))) {
            outcome = outcome.toObject().value(part);
        }
        QCOMPARE(outcome.toString(), expected);
    }
};

QTEST_MAIN(TestBrowserEndToEnd)
#include "tst_browser_end_to_end.moc"
