// A real Chromium with our test extension talks through the real native host to the bridge of an
// application with a real vault on the stand-in server. The user's answer goes through the real
// prompt; only its wait before Allow is shortened.
#include "client/bridge/native_host_manifests.h"
#include "support/controller_fixture.h"
#include "support/desktop_bridge.h"
#include "support/prompt_answerer.h"
#include "support/stand_in_server.h"
#include "support/two_devices.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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
        QH_REQUIRE_CHROMIUM(chromium);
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
        QVERIFY(!qh::test::createLogin(app, payload).empty());
        if (state == AppState::Locked) {
            app.controller->lock(QString());
            QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::Locked, slowMs);
        }

        BrowserRun run;
        runBrowser(app, steps, state == AppState::Stopped, answer, run);
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
        QCOMPARE(run.questions, answer == Answer::None ? QStringList()
                                                       : QStringList{QStringLiteral("Let your browser fill this password?")});
        QVERIFY(!run.warned);

        const QJsonArray answers = run.report.value(QStringLiteral("answers")).toArray();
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

    // The extension seals the password with libsodium to the key the application hands out; the
    // login reaches the store and, through the server, the account's other device.
    void extensionSavesLogins_data()
    {
        QTest::addColumn<bool>("update");
        QTest::newRow("new login") << false;
        QTest::newRow("new password for a saved login") << true;
    }

    void extensionSavesLogins()
    {
        QFETCH(bool, update);
        qh::test::TwoDevices devices;
        QCOMPARE(devices.open(server->baseUrl(), *control, QStringLiteral("saver%1@example.com").arg(++accounts)),
                 QString());
        Running& app = *devices.a;
        const QString page = site.url("/login");
        std::string existingId;
        if (update) {
            qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
            payload.setString("name", "Test site");
            payload.setString("username", "robin");
            payload.setString("password", sitePassword);
            payload.setString("url", page.toStdString());
            payload.setString("notes", "Kept as it was");
            existingId = qh::test::createLogin(app, payload);
            QVERIFY(!existingId.empty());
        }

        const QString newPassword = QStringLiteral("sealed in the browser 4711");
        QJsonObject phase1{{QStringLiteral("type"), QStringLiteral("save_phase1")},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("url"), page},
                           {QStringLiteral("username"), update ? QStringLiteral("robin") : QStringLiteral("newcomer")},
                           {QStringLiteral("name"), QStringLiteral("Saved from the browser")},
                           {QStringLiteral("is_update"), update}};
        if (update) {
            phase1.insert(QStringLiteral("existing_item_id"), QString::fromStdString(existingId));
        }
        const QJsonArray steps{
            QJsonObject{{QStringLiteral("type"), QStringLiteral("handshake")}, {QStringLiteral("version"), 1}}, phase1,
            QJsonObject{{QStringLiteral("type"), QStringLiteral("save_phase2")},
                        {QStringLiteral("version"), 1},
                        {QStringLiteral("session_id"), QStringLiteral("$session")},
                        {QStringLiteral("seal"), newPassword}}};

        BrowserRun run;
        runBrowser(app, steps, false, Answer::Allow, run);
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
        QCOMPARE(run.questions, QStringList{update ? QStringLiteral("Update this login from your browser?")
                                                   : QStringLiteral("Save this login from your browser?")});
        const QJsonObject done = run.report.value(QStringLiteral("answers")).toArray().last().toObject();
        QCOMPARE(done.value(QStringLiteral("type")).toString(), QStringLiteral("save_complete"));
        const std::string itemId = done.value(QStringLiteral("item_id")).toString().toStdString();
        if (update) {
            QCOMPARE(itemId, existingId);
        }

        QVERIFY(qh::test::synced(*devices.b));
        for (Running* device : {devices.a.get(), devices.b.get()}) {
            const VaultItem* saved = device->controller->store().find(itemId);
            QVERIFY(saved != nullptr);
            QCOMPARE(saved->payload.string("password").value_or(std::string()), newPassword.toStdString());
            QCOMPARE(saved->payload.string("url").value_or(std::string()), page.toStdString());
            QCOMPARE(saved->payload.string("name").value_or(std::string()),
                     std::string(update ? "Test site" : "Saved from the browser"));
            QCOMPARE(saved->payload.string("username").value_or(std::string()),
                     std::string(update ? "robin" : "newcomer"));
            if (update) {
                QCOMPARE(saved->payload.string("notes").value_or(std::string()), std::string("Kept as it was"));
            }
        }
    }

private:
    struct BrowserRun
    {
        QString problem;
        QJsonObject report;
        QStringList questions; // each prompt's question, in the order shown
        bool warned = false;
    };

    // The application's bridge as at start-up, and Chromium with a throw-away profile that knows
    // the host and the extension with its script. Runs until the extension reports, answering
    // every prompt as told once it may be answered.
    void runBrowser(Running& app, const QJsonArray& steps, bool appStopped, Answer answer, BrowserRun& run)
    {
        qh::test::DesktopBridge desktop(*app.controller, QStringLiteral(TARNWICK_NATIVE_HOST));
        if (!appStopped && !desktop.bridge.start()) {
            run.problem = QStringLiteral("The bridge did not start");
            return;
        }

        const QString extension = desktop.root.filePath(QStringLiteral("extension"));
        const QJsonObject config{{QStringLiteral("host"), QLatin1String(nativeHostName)},
                                 {QStringLiteral("report"), site.url("/report")},
                                 {QStringLiteral("pipelined"), appStopped},
                                 {QStringLiteral("steps"), steps}};
        QFile configFile(extension + QStringLiteral("/config.json"));
        const bool copied = copyFolder(QStringLiteral(TARNWICK_TEST_EXTENSION), extension);
        const QString profile = desktop.chromiumProfile(extensionIdOf(extension));
        if (!copied || profile.isEmpty() || !configFile.open(QIODevice::WriteOnly) ||
            configFile.write(QJsonDocument(config).toJson()) < 0) {
            run.problem = QStringLiteral("The profile or the extension could not be written");
            return;
        }
        configFile.close();

        site.reported = false;
        QProcess browser;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LOCALAPPDATA"), desktop.localAppData());
        browser.setProcessEnvironment(environment);
        browser.setStandardOutputFile(QProcess::nullDevice());
        browser.setStandardErrorFile(desktop.root.filePath(QStringLiteral("chromium.log")));
        // Without the background-networking switches Chromium keeps trying the closed network.
        browser.start(chromium, {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                                 QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                                 QStringLiteral("--disable-background-networking"),
                                 QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                                 QStringLiteral("--user-data-dir=") + profile,
                                 QStringLiteral("--load-extension=") + extension, site.url("/login")});
        if (!browser.waitForStarted()) {
            run.problem = QStringLiteral("Chromium did not start");
            return;
        }
        const auto stopBrowser = qScopeGuard([&browser] {
            browser.terminate();
            if (!browser.waitForFinished(10000)) {
                browser.kill();
                browser.waitForFinished();
            }
        });

        qh::test::PromptAnswerer user(answer == Answer::Allow);
        const bool reported = QTest::qWaitFor(
            [&] {
                if (answer != Answer::None) {
                    user.poll();
                }
                return site.reported;
            },
            60000);
        run.questions = user.questions;
        run.warned = user.warned;
        if (!reported) {
            QFile log(desktop.root.filePath(QStringLiteral("chromium.log")));
            log.open(QIODevice::ReadOnly);
            qWarning().noquote() << "Chromium's log ends with:" << log.readAll().right(3000);
            run.problem = QStringLiteral("The extension reported nothing");
            return;
        }
        run.report = site.report;
        if (const QString failure = run.report.value(QStringLiteral("failure")).toString(); !failure.isEmpty()) {
            run.problem = QStringLiteral("The extension failed: ") + failure;
        }
    }
};

QTEST_MAIN(TestBrowserEndToEnd)
#include "tst_browser_end_to_end.moc"
