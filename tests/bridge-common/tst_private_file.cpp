// The data directory must stay closed to other users whatever the umask, and files that others
// could have read or swapped must not be trusted.
#include "bridge-common/private_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace qh::client;

namespace {

// Uses lstat so a symbolic link reports its own mode, not its target's. Masking with 07777 keeps
// the permission, setuid, setgid and sticky bits and drops the file type. A failed call gives 0,
// which never equals an expected 0700 or 0600.
mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

void writePlain(const QString& path, const QByteArray& contents, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    // Sets the exact mode with chmod because the mode QFile gives a new file is filtered by the
    // umask.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Passed as both owner and group to chown; the tests that use it run that part only as root.
constexpr uid_t someoneElse = 4242;

} // namespace

class TestPrivateFile : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    mode_t savedUmask = 0;

private slots:
    // Under umask 022, anything left to default modes would come out 0755 or 0644, so the 0700 and
    // 0600 checks show the code sets modes itself. The previous umask is kept and restored after
    // all tests.
    void initTestCase() { savedUmask = ::umask(022); } // what most desktops run with
    void cleanupTestCase() { ::umask(savedUmask); }

    void newFoldersAndFilesArePrivate()
    {
        const QString folder = root.filePath(QStringLiteral("new/Tarnwick/Passwords"));
        const QString file = folder + QStringLiteral("/settings.json");
        QVERIFY(writePrivateFile(file, "{}"));
        QCOMPARE(modeOf(root.filePath(QStringLiteral("new"))), mode_t(0700));
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(file), mode_t(0600));
        // Listing hidden files as well shows the write left nothing else beside settings.json.
        QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden) == QStringList{QStringLiteral("settings.json")});
    }

    void replacingAnOpenFileLeavesAPrivateOne()
    {
        const QString folder = root.filePath(QStringLiteral("replace"));
        QVERIFY(ensurePrivateDirectory(folder));
        const QString file = folder + QStringLiteral("/vault-cache.json");
        // The file being replaced starts out readable by others, so the replacement must not
        // inherit its 0644 mode.
        writePlain(file, "old", 0644);
        QVERIFY(writePrivateFile(file, "new"));
        QCOMPARE(modeOf(file), mode_t(0600));
        QFile reread(file);
        QVERIFY(reread.open(QIODevice::ReadOnly));
        QCOMPARE(reread.readAll(), QByteArray("new"));
    }

    void existingOpenFolderIsTightened()
    {
        const QString folder = root.filePath(QStringLiteral("old-version"));
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        writePlain(folder + QStringLiteral("/session.bin"), "blob", 0644);

        // Tightening an existing folder also tightens the files already in it, from 0644 to 0600.
        QVERIFY(ensurePrivateDirectory(folder));
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(folder + QStringLiteral("/session.bin")), mode_t(0600));
    }

    void foldersThatAreNotOursAreRefused()
    {
        const QString target = root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(target));
        const QString link = root.filePath(QStringLiteral("linked"));
        QVERIFY(QFile::link(target, link));
        // A symbolic link to a folder the process owns is still refused, both on its own and as
        // the parent of a file to write, and nothing may land in the target.
        QVERIFY(!ensurePrivateDirectory(link));
        QVERIFY(!writePrivateFile(link + QStringLiteral("/settings.json"), "{}"));
        QVERIFY(!QFile::exists(target + QStringLiteral("/settings.json")));

        // Changing an owner needs root. Without it, the test is reported skipped after the link
        // checks above have already passed.
        if (::getuid() != 0) {
            QSKIP("only root can hand a folder to another user");
        }
        const QString foreign = root.filePath(QStringLiteral("foreign"));
        QVERIFY(QDir().mkpath(foreign));
        QCOMPARE(::chown(QFile::encodeName(foreign).constData(), someoneElse, someoneElse), 0);
        QVERIFY(!ensurePrivateDirectory(foreign));
    }

    void readingTrustsOnlyPrivateRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("0600") << "private" << true;
        QTest::newRow("0644") << "readable" << false;
        QTest::newRow("0620") << "group-writable" << false;
        QTest::newRow("link to a 0600 file") << "link" << false;
        QTest::newRow("too large") << "large" << false;
        QTest::newRow("a folder") << "folder" << false;
        QTest::newRow("another user's") << "foreign" << false;
    }

    void readingTrustsOnlyPrivateRegularFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, trusted);
        const QString folder = root.filePath(QStringLiteral("read-") + kind);
        QVERIFY(ensurePrivateDirectory(folder));
        const QString path = folder + QStringLiteral("/data-protection.key");
        const QByteArray key(32, 'k');
        if (kind == QLatin1String("link")) {
            writePlain(folder + QStringLiteral("/real"), key, 0600);
            // Here path is the link itself. Its target is a private 0600 file holding the expected
            // key, so only the link makes it untrusted.
            QVERIFY(QFile::link(folder + QStringLiteral("/real"), path));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            // The foreign, large and private rows all get 0600, so in each row only the property
            // under test differs from a trusted file.
            const mode_t mode = kind == QLatin1String("readable")         ? 0644
                                : kind == QLatin1String("group-writable") ? 0620
                                                                          : 0600;
            // The large row writes 33 bytes against the 32-byte limit passed to readPrivateFile
            // below.
            writePlain(path, kind == QLatin1String("large") ? QByteArray(33, 'k') : key, mode);
        }
        if (kind == QLatin1String("foreign")) {
            if (::getuid() != 0) {
                QSKIP("only root can hand a file to another user");
            }
            QCOMPARE(::chown(QFile::encodeName(path).constData(), someoneElse, someoneElse), 0);
        }
        const std::optional<QByteArray> read = readPrivateFile(path, 32);
        QCOMPARE(read.has_value(), trusted);
        if (trusted) {
            QCOMPARE(*read, key);
        }
    }
};

QTEST_GUILESS_MAIN(TestPrivateFile)
#include "tst_private_file.moc"
