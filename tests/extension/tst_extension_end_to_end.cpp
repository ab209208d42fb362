// Our extension in headless Chromium, driven by clicks in its popup and on test pages served
// here, through the real native host to the bridge of an application with a real vault on the
// stand-in server. Every fill of a secret and every save is confirmed in the real desktop prompt.
#include "client/bridge/native_host_manifests.h"
#include "client/items/totp.h"
#include "support/controller_fixture.h"
#include "support/desktop_bridge.h"
#include "support/prompt_answerer.h"
#include "support/stand_in_server.h"

#include <QDateTime>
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
constexpr auto totpSecret = "JBSWY3DPEHPK3PXP";

QJsonObject step(const char* key, const QJsonValue& value)
{
    return QJsonObject{{QLatin1String(key), value}};
}

QJsonObject read(const char* name, const char* selector, const char* frame = nullptr)
{
    QJsonObject read{{QStringLiteral("read"), QLatin1String(name)},
                     {QStringLiteral("selector"), QLatin1String(selector)}};
    if (frame != nullptr) {
        read.insert(QStringLiteral("frame"), QLatin1String(frame));
    }
    return read;
}

QJsonObject type(const char* selector, const QString& text)
{
    return QJsonObject{{QStringLiteral("type"), QLatin1String(selector)}, {QStringLiteral("text"), text}};
}

const QJsonObject openPopup = step("popup", true);
const QJsonObject fillFirst = step("act", QStringLiteral("li.login .fill"));

QHttpServerResponse html(const char* body)
{
    return QHttpServerResponse("text/html", QByteArray("<!doctype html><title>Test page</title>") + body);
}

// The pages a user meets; the vault's login is for /login on 127.0.0.1, and "localhost" on the
// same port is another origin.
class TestSite
{
public:
    bool listen()
    {
        const auto page = [this](const char* path, const char* body) {
            http.route(QLatin1String(path), [body] { return html(body); });
        };
        page("/login",
             "<form method=post action=/welcome><input name=username autocomplete=username>"
             "<input type=password name=password autocomplete=current-password><button>Sign in</button></form>");
        page("/late", "<div id=later></div><script>addEventListener('load', () => setTimeout(() => {"
                      "document.getElementById('later').innerHTML = '<form id=late-form><input name=username>"
                      "<input type=password name=password><button>Sign in</button></form>';}, 0));</script>");
        page("/two-step", "<form action=/two-step/password><input name=username autocomplete=username>"
                          "<button id=next>Next</button></form>");
        page("/two-step/password", "<form method=post action=/welcome><input type=password name=password>"
                                   "<button>Sign in</button></form>");
        page("/login-frame", "<form><input name=username><input type=password name=password></form>");
        page("/account",
             "<form method=post action=/welcome><input type=hidden name=user autocomplete=username "
             "value=robin><input type=password name=current autocomplete=current-password>"
             "<input type=password name=fresh autocomplete=new-password><button id=change>Change</button></form>");
        page("/signup", "<form method=post action=/welcome><input type=email name=email autocomplete=username>"
                        "<input type=password name=choose><input type=password name=confirm>"
                        "<button id=create>Create account</button></form>");
        page("/otp", "<form method=post action=/welcome><input name=code autocomplete=one-time-code inputmode=numeric>"
                     "<button>Verify</button></form>");
        http.route(QStringLiteral("/framed-same"), [this] { return frame(url("/login-frame")); });
        http.route(QStringLiteral("/framed-other"), [this] {
            return frame(url("/login-frame").replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost")));
        });
        http.route(QStringLiteral("/welcome"), [] { return html("<p>Welcome.</p>"); });
        port = http.listen(QHostAddress::LocalHost, 0);
        return port != 0;
    }

    QString url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path));
    }

    QHttpServer http;
    quint16 port = 0;

private:
    static QHttpServerResponse frame(const QString& source)
    {
        return QHttpServerResponse("text/html",
                                   "<!doctype html><title>Framed</title><p>Sign in below.</p><iframe src=\"" +
                                       source.toUtf8() + "\"></iframe>");
    }
};

struct DriverRun
{
    QString problem;
    QJsonObject report;
    QStringList questions;
};

} // namespace

class TestExtensionEndToEnd : public QObject, private qh::test::StandInServer
{
    Q_OBJECT

    QString chromium;
    TestSite site;
    int accounts = 0;

private slots:
    void initTestCase()
    {
        QH_REQUIRE_CHROMIUM(chromium);
        QVERIFY(QFileInfo(QStringLiteral(TARNWICK_EXTENSION "/background.js")).exists());
        QVERIFY(site.listen());
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    void fillsFromThePopup_data()
    {
        QTest::addColumn<QJsonArray>("steps");
        QTest::addColumn<QStringList>("questions");
        // Each read field's expected value; "$totp" stands for the login's current one-time code.
        QTest::addColumn<QJsonObject>("values");
        QTest::addColumn<QString>("status");

        const QStringList fillQuestion{QStringLiteral("Let your browser fill this password?")};
        const QJsonObject filled{{QStringLiteral("user"), QStringLiteral("robin")},
                                 {QStringLiteral("password"), QLatin1String(sitePassword)}};

        QTest::newRow("plain form") << QJsonArray{step("open", site.url("/login")), openPopup, fillFirst,
                                                  read("user", "input[name=username]"),
                                                  read("password", "input[name=password]")}
                                    << fillQuestion << filled << QStringLiteral("Filled.");
        QTest::newRow("form added after load") << QJsonArray{step("open", site.url("/late")),
                                                             step("wait", QStringLiteral("#late-form")),
                                                             openPopup,
                                                             fillFirst,
                                                             read("user", "input[name=username]"),
                                                             read("password", "input[name=password]")}
                                               << fillQuestion << filled << QStringLiteral("Filled.");
        // The first page needs no secret and so no question; the second asks once.
        QTest::newRow("two-step form") << QJsonArray{step("open", site.url("/two-step")),
                                                     openPopup,
                                                     fillFirst,
                                                     read("user", "input[name=username]"),
                                                     step("submit", QStringLiteral("#next")),
                                                     openPopup,
                                                     fillFirst,
                                                     read("password", "input[name=password]")}
                                       << fillQuestion << filled << QStringLiteral("Filled.");
        QTest::newRow("form in a frame of the same origin")
            << QJsonArray{step("open", site.url("/framed-same")), openPopup, fillFirst,
                          read("user", "input[name=username]", "login-frame"),
                          read("password", "input[name=password]", "login-frame")}
            << fillQuestion << filled << QStringLiteral("Filled.");
        QTest::newRow("form in a frame of another origin")
            << QJsonArray{step("open", site.url("/framed-other")), openPopup, fillFirst,
                          read("user", "input[name=username]", "localhost"),
                          read("password", "input[name=password]", "localhost")}
            << QStringList()
            << QJsonObject{{QStringLiteral("user"), QString()}, {QStringLiteral("password"), QString()}}
            << QStringLiteral("This page has nothing to fill.");
        QTest::newRow("one-time code form")
            << QJsonArray{step("open", site.url("/otp")), openPopup, step("act", QStringLiteral("li.login .copyCode")),
                          read("code", "input[name=code]")}
            << QStringList{QStringLiteral("Let your browser use this one-time code?")}
            << QJsonObject{{QStringLiteral("code"), QStringLiteral("$totp")}} << QString();
    }

    void fillsFromThePopup()
    {
        QFETCH(QJsonArray, steps);
        QFETCH(QStringList, questions);
        QFETCH(QJsonObject, values);
        QFETCH(QString, status);

        Device device;
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, QStringLiteral("filler%1@example.com").arg(++accounts)), QString());
        QVERIFY(!createLogin(app, "robin", sitePassword, true).empty());

        const qint64 started = QDateTime::currentSecsSinceEpoch();
        const DriverRun run = drive(app, steps);
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
        QCOMPARE(run.questions, questions);
        // Every page here is plain http: nothing is filled before the popup warned.
        QVERIFY(run.report.value(QStringLiteral("warned")).toBool());
        if (!status.isEmpty()) {
            QCOMPARE(run.report.value(QStringLiteral("statuses")).toArray().last().toString(), status);
        }
        const QJsonObject read = run.report.value(QStringLiteral("values")).toObject();
        for (auto expected = values.begin(); expected != values.end(); ++expected) {
            const QString value = read.value(expected.key()).toString();
            if (expected.value().toString() == QLatin1String("$totp")) {
                // The code of the step the fill happened in: any from the start of the run on.
                const auto params = parseTotp(totpSecret);
                QStringList codes;
                for (qint64 at = started; at <= QDateTime::currentSecsSinceEpoch(); at += 1) {
                    codes.append(QString::fromStdString(totpCode(*params, at)));
                }
                QVERIFY2(codes.contains(value), qPrintable(value));
            } else {
                QCOMPARE(value, expected.value().toString());
            }
        }
    }

    // A submitted form with a password the vault doesn't hold is offered for saving in the desktop
    // prompt, once; allowed, the login reaches the vault.
    void savesSubmittedLogins_data()
    {
        QTest::addColumn<QJsonArray>("steps");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("username");
        // The saved password: a fixed one, or the one read back from the field named here.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("readPassword");
        QTest::addColumn<bool>("update");

        const QString typed = QStringLiteral("typed on the page 1312");
        const QJsonObject saved = step("badge", QStringLiteral("✓"));
        QTest::newRow("sign-in with a new login")
            << QJsonArray{step("open", site.url("/login")), type("input[name=username]", QStringLiteral("newcomer")),
                          type("input[name=password]", typed), step("submit", QStringLiteral("button")), saved}
            << QStringLiteral("Save this login from your browser?") << QStringLiteral("newcomer") << typed << QString()
            << false;
        QTest::newRow("sign-up with a generated password")
            << QJsonArray{step("open", site.url("/signup")),
                          type("input[name=email]", QStringLiteral("newcomer@example.com")),
                          openPopup,
                          step("act", QStringLiteral("#generate")),
                          read("choose", "input[name=choose]"),
                          read("confirm", "input[name=confirm]"),
                          step("submit", QStringLiteral("#create")),
                          saved}
            << QStringLiteral("Save this login from your browser?") << QStringLiteral("newcomer@example.com")
            << QString() << QStringLiteral("choose") << false;
        QTest::newRow("password change") << QJsonArray{step("open", site.url("/account")),
                                                       type("input[name=current]", QLatin1String(sitePassword)),
                                                       type("input[name=fresh]", typed),
                                                       step("submit", QStringLiteral("#change")), saved}
                                         << QStringLiteral("Update this login from your browser?")
                                         << QStringLiteral("robin") << typed << QString() << true;
    }

    void savesSubmittedLogins()
    {
        QFETCH(QJsonArray, steps);
        QFETCH(QString, question);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, readPassword);
        QFETCH(bool, update);

        Device device;
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, QStringLiteral("saver%1@example.com").arg(++accounts)), QString());
        const std::string existingId = createLogin(app, "robin", sitePassword, false);
        QVERIFY(!existingId.empty());

        const DriverRun run = drive(app, steps);
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
        QCOMPARE(run.questions, QStringList{question});
        QString expectedPassword = password;
        if (!readPassword.isEmpty()) {
            const QJsonObject read = run.report.value(QStringLiteral("values")).toObject();
            expectedPassword = read.value(readPassword).toString();
            QCOMPARE(expectedPassword.size(), 20);
            QCOMPARE(read.value(QStringLiteral("confirm")).toString(), expectedPassword);
        }

        const VaultItem* login = nullptr;
        for (const VaultItem& item : app.controller->store().items()) {
            if (item.payload.string("username").value_or(std::string()) == username.toStdString()) {
                login = &item;
            }
        }
        QVERIFY(login != nullptr);
        QCOMPARE(login->id == existingId, update);
        QCOMPARE(QString::fromStdString(login->payload.string("password").value_or(std::string())), expectedPassword);
        QCOMPARE(QString::fromStdString(login->payload.string("name").value_or(std::string())),
                 update ? QStringLiteral("Test site") : QStringLiteral("127.0.0.1"));
        QCOMPARE(app.controller->store().items().size(), update ? 1 : 2);
    }

private:
    std::string createLogin(Running& app, const char* username, const char* password, bool withCode)
    {
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "Test site");
        payload.setString("username", username);
        payload.setString("password", password);
        payload.setString("url", site.url("/login").toStdString());
        if (withCode) {
            payload.setString("totp", totpSecret);
        }
        return qh::test::createLogin(app, payload);
    }

    // The application's bridge as at start-up with the real prompt, and the browser with a
    // throw-away profile that knows the host, driven through the steps; every prompt is allowed.
    DriverRun drive(Running& app, const QJsonArray& steps)
    {
        DriverRun run;
        qh::test::DesktopBridge desktop(*app.controller, QStringLiteral(TARNWICK_NATIVE_HOST));
        const QString profile = desktop.chromiumProfile(QLatin1String(chromiumExtensionId));
        const QJsonObject config{{QStringLiteral("chromium"), chromium},
                                 {QStringLiteral("extension"), QStringLiteral(TARNWICK_EXTENSION)},
                                 {QStringLiteral("profile"), profile},
                                 {QStringLiteral("steps"), steps}};
        QFile configFile(desktop.root.filePath(QStringLiteral("config.json")));
        if (!desktop.bridge.start() || profile.isEmpty() || !configFile.open(QIODevice::WriteOnly) ||
            configFile.write(QJsonDocument(config).toJson()) < 0) {
            run.problem = QStringLiteral("The bridge, the profile or the driver's script could not be set up");
            return run;
        }
        configFile.close();

        QProcess driver;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The native host finds the bridge under this folder.
        environment.insert(QStringLiteral("LOCALAPPDATA"), desktop.localAppData());
        driver.setProcessEnvironment(environment);
        driver.setStandardErrorFile(desktop.root.filePath(QStringLiteral("driver.log")));
        driver.start(QStringLiteral(TARNWICK_NODE), {QStringLiteral(TARNWICK_DRIVER), configFile.fileName()});
        qh::test::PromptAnswerer user(true);
        const bool finished = QTest::qWaitFor(
            [&] {
                user.poll();
                return driver.state() == QProcess::NotRunning;
            },
            180000);
        run.questions = user.questions;
        if (!finished) {
            driver.kill();
            driver.waitForFinished();
            run.problem = QStringLiteral("The driver did not finish");
            return run;
        }
        run.report = QJsonDocument::fromJson(driver.readAllStandardOutput()).object();
        if (run.report.isEmpty()) {
            QFile log(desktop.root.filePath(QStringLiteral("driver.log")));
            log.open(QIODevice::ReadOnly);
            run.problem =
                QStringLiteral("The driver reported nothing: ") + QString::fromUtf8(log.readAll().right(3000));
        } else if (const QString failure = run.report.value(QStringLiteral("failure")).toString(); !failure.isEmpty()) {
            run.problem = QStringLiteral("The driver failed: ") + failure;
        }
        return run;
    }
};

QTEST_MAIN(TestExtensionEndToEnd)
#include "tst_extension_end_to_end.moc"
