/*
 * Checks how Settings reads, writes and reports the security settings kept in one JSON file. Each
 * test builds a Settings on a path inside a QTemporaryDir, fills the file with writeFile or leaves
 * it absent, then compares security() with a SecuritySettings value or reads the file back through
 * readObject. Three update tests watch the changed signal with QSignalSpy and expect one emission
 * each, even when no file could be written.
 */
#include "client/core/settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using qh::client::SecuritySettings;
using qh::client::Settings;

// Registers SecuritySettings with the meta-type system so addColumn and QFETCH can carry it as a
// data column.
Q_DECLARE_METATYPE(SecuritySettings)

namespace {

// WriteOnly on a QFile truncates, so any earlier contents are replaced; the file is flushed and
// closed when it goes out of scope at the end of the function.
void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// Gives an empty object when the file is missing, is not valid JSON or has no top-level object, so
// a bad write shows up as wrong keys or size rather than a crash.
QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Starts from the default-constructed settings, so each expected row differs from the defaults
// only in what the lambda sets.
SecuritySettings with(const std::function<void(SecuritySettings&)>& change)
{
    SecuritySettings settings;
    change(settings);
    return settings;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void loadsWhatTheFileAllows_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<SecuritySettings>("expected");

        // Every rejected row expects the plain defaults, so a value outside the accepted set or of
        // the wrong JSON type is ignored rather than coerced; 10 minutes, 15.5 and the text "15"
        // are all refused.
        QTest::newRow("unlisted delay falls back") << QByteArray(R"({"autoLockMinutes": 10})") << SecuritySettings();
        QTest::newRow("clipboard zero is a choice")
            << QByteArray(R"({"clipboardSeconds": 0})") << with([](auto& s) { s.clipboardSeconds = 0; });
        QTest::newRow("fractional delay") << QByteArray(R"({"autoLockMinutes": 15.5})") << SecuritySettings();
        QTest::newRow("delay as text") << QByteArray(R"({"autoLockMinutes": "15"})") << SecuritySettings();
        QTest::newRow("string is not a boolean") << QByteArray(R"({"closeToTray": "yes"})") << SecuritySettings();
        QTest::newRow("partial file keeps other defaults")
            << QByteArray(R"({"quickSearch": false})") << with([](auto& s) { s.quickSearch = false; });
        QTest::newRow("skipped version must be text") << QByteArray(R"({"skippedVersion": 2})") << SecuritySettings();
        QTest::newRow("not json") << QByteArray("autoLockMinutes=60") << SecuritySettings();
        QTest::newRow("array at top level") << QByteArray(R"([{"autoLockMinutes": 60}])") << SecuritySettings();
        QTest::newRow("truncated") << QByteArray("{\"autoLockMinutes\": 60, \"closeTo") << SecuritySettings();
        // The brace list gives the fields in the same order as the JSON keys, so it depends on
        // SecuritySettings declaring them in that order.
        QTest::newRow("every key") << QByteArray(R"({"autoLockMinutes": 60, "lockWithWindows": false,
                "clipboardSeconds": 120, "hideFromCapture": false, "closeToTray": true, "quickSearch": false,
                "checkForUpdates": false, "skippedVersion": "1.2.0"})")
                                   << SecuritySettings{60, false, 120, false, true, false, false, "1.2.0"};
    }

    void loadsWhatTheFileAllows()
    {
        QFETCH(QByteArray, contents);
        QFETCH(SecuritySettings, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, contents);
        QCOMPARE(Settings(path).security(), expected);
    }

    void missingFileGivesDefaults()
    {
        QTemporaryDir dir;
        // Neither the file nor its folder exists, and reading must still give the defaults.
        QCOMPARE(Settings(dir.filePath("absent/settings.json")).security(), SecuritySettings());
    }

    void updateRewritesEveryKeyAndSurvivesReload()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data/settings.json"); // the folder does not exist yet
        Settings settings(path);
        QSignalSpy changed(&settings, &Settings::changed);

        settings.update([](SecuritySettings& s) { s.clipboardSeconds = 60; });

        QCOMPARE(changed.count(), 1);
        const QJsonObject written = readObject(path);
        // QJsonObject::keys returns keys sorted, so this list is alphabetical, not file order;
        // defaults such as autoLockMinutes 5 and an empty skippedVersion must be written too.
        QCOMPARE(written.keys(), QStringList({"autoLockMinutes", "checkForUpdates", "clipboardSeconds", "closeToTray",
                                              "hideFromCapture", "lockWithWindows", "quickSearch", "skippedVersion"}));
        QCOMPARE(written.value("clipboardSeconds").toInt(), 60);
        QCOMPARE(written.value("autoLockMinutes").toInt(), 5);
        QCOMPARE(written.value("skippedVersion").toString(), QString());
        QCOMPARE(Settings(path).security().clipboardSeconds, 60);
    }

    void updateReplacesTheFileWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        // The padding makes the old file larger than the rewritten one, so a write that kept the
        // old length would leave trailing bytes and the reread would fail to parse; the unknown
        // key must not survive.
        writeFile(path, "{\"autoLockMinutes\": 15, \"unknown\": \"kept nowhere\", \"padding\": \"" +
                            QByteArray(4096, 'x') + "\"}");
        Settings settings(path);
        settings.update([](SecuritySettings& s) { s.closeToTray = true; });

        const QJsonObject written = readObject(path);
        // Eight keys means only the known fields, with the loaded value 15 carried over from
        // memory.
        QCOMPARE(written.size(), 8);
        QCOMPARE(written.value("autoLockMinutes").toInt(), 15);
        QCOMPARE(written.value("closeToTray").toBool(), true);
        // No temporary file is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"settings.json"}));
    }

    void emptyPathChangesOnlyMemory()
    {
        // The working directory moves into the temporary folder so any file an empty path produced
        // relative to it would appear there; it is restored before the checks because a failing
        // QCOMPARE returns at once.
        const QString before = QDir::currentPath();
        QTemporaryDir dir;
        QDir::setCurrent(dir.path());
        // Braces rather than parentheses, since Settings settings(QString()) would declare a
        // function.
        Settings settings{QString()};
        QSignalSpy changed(&settings, &Settings::changed);
        settings.update([](SecuritySettings& s) { s.autoLockMinutes = 60; });
        QDir::setCurrent(before);

        QCOMPARE(changed.count(), 1);
        QCOMPARE(settings.security().autoLockMinutes, 60);
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void unwritableFileStillChangesMemory()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath("blocker");
        // A regular file stands where the folder of the settings file must be, so the folder
        // cannot be created and the write fails.
        writeFile(blocker, "a file where the data directory should be");
        Settings settings(blocker + "/settings.json");
        QSignalSpy changed(&settings, &Settings::changed);
        settings.update([](SecuritySettings& s) { s.quickSearch = false; });

        QCOMPARE(changed.count(), 1);
        QCOMPARE(settings.security().quickSearch, false);
        QVERIFY(!QFile::exists(blocker + "/settings.json"));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
