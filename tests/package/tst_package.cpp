// The Debian package as a user gets it: unpacked into a throw-away root, its application and native host
// started from there, its files, browser manifests and maintainer scripts checked, and lintian's verdict.
#include "client/bridge/native_host_manifests.h"
#include "support/native_host_process.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <climits>
#include <unistd.h>

using qh::client::BrowserFamily;
using qh::test::NativeHostProcess;

namespace {

constexpr int startTimeoutMs = 30000;
const QString installedApp = QStringLiteral("/usr/lib/tarnwick-passwords/TarnwickPasswords");
const QString installedHost = QStringLiteral("/usr/lib/tarnwick-passwords/quillhaven-native-host");
const QString appId = QString::fromLatin1(qh::client::nativeHostName);
const QString manifestName = appId + QStringLiteral(".json");
const QByteArray handshake = R"({"id":"11111111-2222-4333-8444-000000000001","type":"handshake","version":1})";

struct Finished
{
    int exitCode = -1;
    QByteArray output;
};

Finished run(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Lintian reads the whole package: minutes, not seconds, on a busy machine.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit) {
        return {-1, program.toUtf8() + " did not finish: " + process.errorString().toUtf8()};
    }
    return {process.exitCode(), process.readAll()};
}

QJsonObject objectOf(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonObject expectedManifest(bool firefox)
{
    const BrowserFamily family = firefox ? BrowserFamily::Firefox : BrowserFamily::Chromium;
    const char* id =
        family == BrowserFamily::Chromium ? qh::client::chromiumExtensionId : qh::client::firefoxExtensionId;
    return objectOf(qh::client::nativeHostManifest(family, installedHost, {QString::fromLatin1(id)}));
}

// What the link says, unresolved: Qt 6.4 only gives the resolved target.
QString linkTarget(const QString& path)
{
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), target.size() - 1);
    return length < 0 ? QString() : QFile::decodeName(QByteArray(target.data(), length));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A start from the package that meets nothing of this user's: no session bus (keyring), no configuration
// or data folders.
QProcessEnvironment throwAwayEnvironment(const QTemporaryDir& home, const QTemporaryDir& runtime,
                                         const QString& platform)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("LOCALAPPDATA"), home.filePath(QStringLiteral("local")));
    return environment;
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QDir packages(QStringLiteral(TARNWICK_PACKAGE_DIR));
        const QStringList found = packages.entryList({QStringLiteral("tarnwick-passwords_*.deb")}, QDir::Files);
        QCOMPARE(found.size(), 1);
        deb = packages.filePath(found.first());
        QVERIFY(root.isValid() && control.isValid());
        for (const auto& [option, target] : {std::pair{"-x", &root}, std::pair{"-e", &control}}) {
            const Finished unpacked =
                run(QStringLiteral("dpkg-deb"), {QString::fromLatin1(option), deb, target->path()});
            QVERIFY2(unpacked.exitCode == 0, unpacked.output.constData());
        }
    }

    void controlFields()
    {
        const Finished fields =
            run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Version"),
                                             QStringLiteral("Depends"), QStringLiteral("Maintainer")});
        QCOMPARE(fields.exitCode, 0);
        QVERIFY2(fields.output.contains("Version: " TARNWICK_PACKAGE_VERSION "-"), fields.output.constData());
        // Computed from the binaries: nothing in the build names these two.
        QVERIFY2(fields.output.contains("libsodium23") && fields.output.contains("libqt6widgets6"),
                 fields.output.constData());
        QVERIFY2(fields.output.contains("Maintainer: Tarnwick"), fields.output.constData());
    }

    void programsShareTheirPrivateFolder()
    {
        const QFileInfo launcher(root.filePath(QStringLiteral("usr/bin/tarnwick-passwords")));
        QVERIFY(launcher.isSymLink());
        // Relative, so it leads to the unpacked application here and to the installed one on a system.
        QVERIFY(QDir::isRelativePath(linkTarget(launcher.filePath())));
        QCOMPARE(launcher.canonicalFilePath(), QFileInfo(root.path() + installedApp).canonicalFilePath());
        QVERIFY(QFileInfo(root.path() + installedHost).isExecutable());
    }

    void programsAreStrippedReleaseBuilds_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("application") << installedApp;
        QTest::newRow("native host") << installedHost;
    }

    void programsAreStrippedReleaseBuilds()
    {
        QFETCH(QString, program);
        const QString path = root.path() + program;
        const QByteArray binary = readAll(path);
        QVERIFY(!binary.isEmpty());
        QVERIFY2(!binary.contains("libasan.so") && !binary.contains("libubsan.so"), "built with sanitizers");
        const Finished described = run(QStringLiteral("file"), {QStringLiteral("-b"), path});
        QVERIFY2(described.output.contains(", stripped"), described.output.constData());
    }

    void iconAtEveryRenderedSize_data()
    {
        QTest::addColumn<int>("size");
        for (const QString& size : QStringLiteral(TARNWICK_ICON_SIZES).split(QLatin1Char(','))) {
            QTest::newRow(qPrintable(size)) << size.toInt();
        }
    }

    void iconAtEveryRenderedSize()
    {
        QFETCH(int, size);
        const QString path =
            root.filePath(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(appId));
        const QImage icon(path);
        QVERIFY2(!icon.isNull(), qPrintable(path));
        QCOMPARE(icon.size(), QSize(size, size));
        const QString scalable =
            root.filePath(QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(appId));
        QVERIFY(readAll(scalable).contains("<svg"));
    }

    void desktopEntryAndMetadataNameTheApplicationId()
    {
        const QByteArray entry = readAll(root.filePath(QStringLiteral("usr/share/applications/%1.desktop").arg(appId)));
        QVERIFY(entry.contains("\nIcon=" + appId.toUtf8() + "\n"));
        // The launcher the menu runs is the one in the package.
        const QRegularExpressionMatch exec =
            QRegularExpression(QStringLiteral("\nExec=(\\S+)\n")).match(QString::fromUtf8(entry));
        QVERIFY(exec.hasMatch());
        QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("usr/bin/") + exec.captured(1))));

        const QByteArray metainfo =
            readAll(root.filePath(QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(appId)));
        QVERIFY(metainfo.contains("<id>" + appId.toUtf8() + "</id>"));
        QVERIFY(metainfo.contains("<launchable type=\"desktop-id\">" + appId.toUtf8() + ".desktop</launchable>"));
        QVERIFY(metainfo.contains("<release version=\"" TARNWICK_PACKAGE_VERSION "\""));
    }

    void manifestsNameTheInstalledHost_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("firefox");
        QTest::newRow("Chromium") << QStringLiteral("etc/chromium/native-messaging-hosts") << false;
        QTest::newRow("copy for /etc/opt")
            << QStringLiteral("usr/share/tarnwick-passwords/native-messaging-hosts") << false;
        QTest::newRow("Firefox") << QStringLiteral("usr/lib/mozilla/native-messaging-hosts") << true;
    }

    void manifestsNameTheInstalledHost()
    {
        QFETCH(QString, folder);
        QFETCH(bool, firefox);
        QCOMPARE(objectOf(readAll(root.filePath(folder + QLatin1Char('/') + manifestName))), expectedManifest(firefox));
    }

    void everyManifestIsInThePlacesAbove()
    {
        const Finished listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
        QCOMPARE(listing.exitCode, 0);
        QCOMPARE(listing.output.count(manifestName.toUtf8()), 3);
        // The administrator's changes to the one under /etc survive upgrades.
        QCOMPARE(readAll(control.filePath(QStringLiteral("conffiles"))),
                 "/etc/chromium/native-messaging-hosts/" + manifestName.toUtf8() + "\n");
    }

    void maintainerScriptsLinkTheOptManifests()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DPKG_ROOT"), root.path());
        const QStringList linked{QStringLiteral("/etc/opt/chrome/native-messaging-hosts/"),
                                 QStringLiteral("/etc/opt/brave.com/brave/native-messaging-hosts/")};
        // A file of the administrator's own where a link would go.
        const QString own = root.path() + QStringLiteral("/etc/opt/edge/native-messaging-hosts/") + manifestName;
        QVERIFY(QDir().mkpath(QFileInfo(own).absolutePath()));
        {
            QFile file(own);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("{}") == 2);
        }

        const QString postinst = control.filePath(QStringLiteral("postinst"));
        QVERIFY(QFileInfo(postinst).isExecutable());
        Finished script = run(postinst, {QStringLiteral("configure")}, environment);
        QVERIFY2(script.exitCode == 0, script.output.constData());
        for (const QString& folder : linked) {
            const QFileInfo link(root.path() + folder + manifestName);
            QVERIFY2(link.isSymLink(), qPrintable(link.filePath()));
            // An absolute target: the browsers' folders are nowhere near the package's.
            const QString target = linkTarget(link.filePath());
            QVERIFY(QDir::isAbsolutePath(target));
            QCOMPARE(objectOf(readAll(root.path() + target)), expectedManifest(false));
        }
        QCOMPARE(readAll(own), QByteArray("{}"));

        // Configuring again (an upgrade) keeps the links.
        script = run(postinst, {QStringLiteral("configure"), QStringLiteral("1.0.0-1")}, environment);
        QCOMPARE(script.exitCode, 0);
        QVERIFY(QFileInfo(root.path() + linked.first() + manifestName).isSymLink());

        script = run(control.filePath(QStringLiteral("postrm")), {QStringLiteral("remove")}, environment);
        QVERIFY2(script.exitCode == 0, script.output.constData());
        for (const QString& folder : linked) {
            QVERIFY(!QFileInfo(root.path() + folder).exists());
        }
        QCOMPARE(readAll(own), QByteArray("{}"));
    }

    void applicationStartsAndAdmitsItsHost()
    {
        QTemporaryDir home;
        QTemporaryDir runtime;
        QProcess app;
        app.setProcessEnvironment(throwAwayEnvironment(home, runtime, QStringLiteral("offscreen")));
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(root.filePath(QStringLiteral("usr/bin/tarnwick-passwords")), QStringList());
        QVERIFY(app.waitForStarted(startTimeoutMs));
        QByteArray log;
        const auto logged = [&] {
            log += app.readAll();
            return log;
        };
        // Written just before the window shows, pointing at the host beside the running program.
        const QString userManifest =
            home.filePath(QStringLiteral(".config/chromium/NativeMessagingHosts/") + manifestName);
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(userManifest) || app.state() == QProcess::NotRunning,
                                  logged().constData(), startTimeoutMs);
        QVERIFY2(app.state() == QProcess::Running, logged().constData());
        const QString host = QFileInfo(root.path() + installedHost).canonicalFilePath();
        QCOMPARE(objectOf(readAll(userManifest)).value(QStringLiteral("path")).toString(), host);

        // The bridge answers once the window's event loop runs, and only to the host beside the application.
        NativeHostProcess helper(host, home.filePath(QStringLiteral("local")));
        QVERIFY(helper.start());
        helper.send(handshake);
        QVERIFY2(helper.waitForFrames(1), logged().constData());
        const QJsonObject answer = objectOf(helper.frames.first());
        QCOMPARE(answer.value(QStringLiteral("type")).toString(), QStringLiteral("handshake_ack"));
        QCOMPARE(answer.value(QStringLiteral("main_process_running")), QJsonValue(true));

        app.kill();
        app.waitForFinished(10000);
    }

    // On X11 the desktop ties a window to its entry, and so to its name and icon in the dock, by the window
    // class; on Wayland by the app id, which is the entry's file name (the desktop file name main() sets).
    void windowNamesItsDesktopEntry()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("needs an X display");
        }
        QTemporaryDir home;
        QTemporaryDir runtime;
        QProcess app;
        app.setProcessEnvironment(throwAwayEnvironment(home, runtime, QStringLiteral("xcb")));
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(root.filePath(QStringLiteral("usr/bin/tarnwick-passwords")), QStringList());
        QVERIFY(app.waitForStarted(startTimeoutMs));
        const QStringList search{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                 QString::number(app.processId())};
        Finished found;
        QTRY_VERIFY_WITH_TIMEOUT((found = run(QStringLiteral("xdotool"), search)).exitCode == 0 ||
                                     app.state() == QProcess::NotRunning,
                                 startTimeoutMs);
        QVERIFY2(found.exitCode == 0, app.readAll().constData());
        const QString window = QString::fromUtf8(found.output).split(QLatin1Char('\n')).first().trimmed();

        const Finished properties =
            run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_CLASS")});
        app.kill();
        app.waitForFinished(10000);
        const QByteArray entry = readAll(root.filePath(QStringLiteral("usr/share/applications/%1.desktop").arg(appId)));
        const QRegularExpressionMatch windowClass =
            QRegularExpression(QStringLiteral("\nStartupWMClass=([^\n]+)\n")).match(QString::fromUtf8(entry));
        QVERIFY(windowClass.hasMatch());
        QVERIFY2(properties.output.contains(", \"" + windowClass.captured(1).toUtf8() + "\""),
                 properties.output.constData());
    }

    void hostAnswersWithoutTheApplication()
    {
        QTemporaryDir localAppData;
        NativeHostProcess helper(root.path() + installedHost, localAppData.path());
        QVERIFY(helper.start());
        helper.send(handshake);
        QVERIFY(helper.waitForFrames(1));
        const QJsonObject answer = objectOf(helper.frames.first());
        QCOMPARE(answer.value(QStringLiteral("type")).toString(), QStringLiteral("handshake_ack"));
        QCOMPARE(answer.value(QStringLiteral("main_process_running")), QJsonValue(false));
        QCOMPARE(helper.waitForExit(), 0);
    }

    void lintianFindsNoError()
    {
        const Finished lintian = run(QStringLiteral("lintian"), {deb});
        const QStringList errors = QString::fromUtf8(lintian.output)
                                       .split(QLatin1Char('\n'))
                                       .filter(QRegularExpression(QStringLiteral("^E: ")));
        QVERIFY2(lintian.exitCode == 0 && errors.isEmpty(), lintian.output.constData());
    }

private:
    QString deb;
    QTemporaryDir root;
    QTemporaryDir control;
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
