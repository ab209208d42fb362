// Browsers find the native host only through these files: they must name the host beside the
// application and our extension, stay ours (0600, no links followed) and be left alone when right.
#include "client/bridge/native_host_manifests.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace qh::client;

namespace {

struct stat statOf(const QString& path)
{
    struct stat info
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

QJsonObject manifestAt(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QString manifestPath(const QString& folder)
{
    return folder + QStringLiteral("/app.tarnwick.passwords.json");
}

void writePlain(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

} // namespace

class TestNativeHostManifests : public QObject
{
    Q_OBJECT

private slots:
    void manifestNamesTheHostAndTheExtension_data()
    {
        QTest::addColumn<BrowserFamily>("family");
        QTest::addColumn<QString>("allowedKey");
        QTest::addColumn<QString>("allowedEntry");
        QTest::newRow("chromium") << BrowserFamily::Chromium << QStringLiteral("allowed_origins")
                                  << QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop/");
        QTest::newRow("firefox") << BrowserFamily::Firefox << QStringLiteral("allowed_extensions")
                                 << QStringLiteral("abcdefghijklmnopabcdefghijklmnop");
    }

    void manifestNamesTheHostAndTheExtension()
    {
        QFETCH(BrowserFamily, family);
        QFETCH(QString, allowedKey);
        QFETCH(QString, allowedEntry);
        const QJsonObject manifest =
            QJsonDocument::fromJson(nativeHostManifest(family, QStringLiteral("/opt/tarnwick/quillhaven-native-host"),
                                                       {QStringLiteral("abcdefghijklmnopabcdefghijklmnop")}))
                .object();
        QCOMPARE(manifest.value(QStringLiteral("name")).toString(), QStringLiteral("app.tarnwick.passwords"));
        QCOMPARE(manifest.value(QStringLiteral("path")).toString(), QStringLiteral("/opt/tarnwick/quillhaven-native-host"));
        QCOMPARE(manifest.value(QStringLiteral("type")).toString(), QStringLiteral("stdio"));
        QCOMPARE(manifest.value(allowedKey).toArray(), QJsonArray{allowedEntry});
        QCOMPARE(manifest.size(), 5);
    }

    void newManifestIsPrivate()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("config/chromium/NativeMessagingHosts"));
        QVERIFY(installNativeHostManifest(folder, "{}\n"));
        QCOMPARE(statOf(root.filePath(QStringLiteral("config/chromium"))).st_mode & 07777, mode_t(0700));
        QCOMPARE(statOf(folder).st_mode & 07777, mode_t(0700));
        QCOMPARE(statOf(manifestPath(folder)).st_mode & 07777, mode_t(0600));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("app.tarnwick.passwords.json")});
    }

    // Other programs' manifests share the folder: neither it nor they change mode.
    void sharedFolderIsLeftAsItIs()
    {
        QTemporaryDir root;
        const QString folder = root.path();
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        const QString other = folder + QStringLiteral("/org.example.other.json");
        writePlain(other, "{}");
        QVERIFY(QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const mode_t otherMode = statOf(other).st_mode;

        QVERIFY(installNativeHostManifest(folder, "{}\n"));
        QCOMPARE(statOf(folder).st_mode & 07777, mode_t(0755));
        QCOMPARE(statOf(other).st_mode, otherMode);
    }

    void rightManifestIsNotRewritten()
    {
        QTemporaryDir root;
        QVERIFY(installNativeHostManifest(root.path(), "right\n"));
        const ino_t before = statOf(manifestPath(root.path())).st_ino;
        QVERIFY(installNativeHostManifest(root.path(), "right\n"));
        QCOMPARE(statOf(manifestPath(root.path())).st_ino, before);
    }

    // What is there is replaced by our file; a link's target is never written.
    void wrongManifestIsReplaced_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("other text") << QStringLiteral("text");
        QTest::newRow("same text, open to others") << QStringLiteral("open");
        QTest::newRow("link to the same text") << QStringLiteral("link");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
    }

    void wrongManifestIsReplaced()
    {
        QFETCH(QString, kind);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("hosts"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = manifestPath(folder);
        const QString elsewhere = root.filePath(QStringLiteral("elsewhere.json"));
        if (kind == QLatin1String("text")) {
            writePlain(path, "old\n");
        } else if (kind == QLatin1String("open")) {
            writePlain(path, "right\n");
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther));
        } else {
            if (kind == QLatin1String("link")) {
                writePlain(elsewhere, "right\n");
                QVERIFY(QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner));
            }
            QVERIFY(QFile::link(elsewhere, path));
        }

        QVERIFY(installNativeHostManifest(folder, "right\n"));
        const struct stat written = statOf(path);
        QVERIFY(S_ISREG(written.st_mode));
        QCOMPARE(written.st_mode & 07777, mode_t(0600));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("right\n"));
        if (kind == QLatin1String("dangling")) {
            QVERIFY(!QFile::exists(elsewhere));
        }
    }

    void folderThatIsALinkIsRefused()
    {
        QTemporaryDir root;
        const QString real = root.filePath(QStringLiteral("real"));
        QVERIFY(QDir().mkpath(real));
        const QString link = root.filePath(QStringLiteral("hosts"));
        QVERIFY(QFile::link(real, link));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refusing the folder")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Couldn't write")));
        QVERIFY(!installNativeHostManifest(link, "right\n"));
        QVERIFY(QDir(real).isEmpty());
    }

    void everyBrowserOfTheUserFindsTheHost()
    {
        QTemporaryDir root;
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("home/.config"))));
        const QString host = root.filePath(QStringLiteral("app/quillhaven-native-host"));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("app"))));
        writePlain(host, "#!/bin/sh\n");
        QVERIFY(QFile::setPermissions(host, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // The host named through a link to its folder is still written as its real path.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("app")), root.filePath(QStringLiteral("current"))));
        installUserNativeHostManifests(root.filePath(QStringLiteral("current/quillhaven-native-host")));
        qputenv("HOME", savedHome);
        qputenv("XDG_CONFIG_HOME", savedConfig);

        const QString realHost = QFileInfo(host).canonicalFilePath();
        const QString home = root.filePath(QStringLiteral("home"));
        const QStringList chromiumFamily{QStringLiteral(".config/chromium"), QStringLiteral(".config/google-chrome"),
                                         QStringLiteral(".config/microsoft-edge"),
                                         QStringLiteral(".config/BraveSoftware/Brave-Browser")};
        for (const QString& browser : chromiumFamily) {
            const QJsonObject manifest = manifestAt(manifestPath(home + QLatin1Char('/') + browser + QStringLiteral("/NativeMessagingHosts")));
            QCOMPARE(manifest.value(QStringLiteral("path")).toString(), realHost);
            QCOMPARE(manifest.value(QStringLiteral("allowed_origins")).toArray(),
                     QJsonArray{QStringLiteral("chrome-extension://%1/").arg(QLatin1String(chromiumExtensionId))});
        }
        const QJsonObject firefox = manifestAt(manifestPath(home + QStringLiteral("/.mozilla/native-messaging-hosts")));
        QCOMPARE(firefox.value(QStringLiteral("path")).toString(), realHost);
        QCOMPARE(firefox.value(QStringLiteral("allowed_extensions")).toArray(),
                 QJsonArray{QLatin1String(firefoxExtensionId)});
    }
};

QTEST_GUILESS_MAIN(TestNativeHostManifests)
#include "tst_native_host_manifests.moc"
