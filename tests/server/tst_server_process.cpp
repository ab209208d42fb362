// The server as a program: its command line, its exit codes, a clean stop, and data that
// outlives a restart.
#include "support/server_accounts.h"
#include "support/server_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace qh::test;
namespace accounts = qh::test::server_accounts;
namespace vault = qh::vault;

namespace {

// The permission bits of a file or folder; -1 when it does not exist.
int modeOf(const QString& path)
{
    // The zeroed struct leaves nothing from the stack in it if stat fails; any failure, not only a
    // missing path, is reported as -1, and stat follows symbolic links.
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    // The mask 07777 keeps the permission bits with setuid, setgid and sticky and drops the
    // file-type bits, so a regular file created as 0644 yields 0644 and compares equal to the
    // octal literals in the tests.
    return static_cast<int>(info.st_mode & 07777);
}

// Returns true once a line of the server's standard output begins with "listening on ", and false
// when ServerProcess::startTimeoutMs runs out or no further output arrives before it does.
bool waitForListening(QProcess& process)
{
    const QDeadlineTimer deadline(ServerProcess::startTimeoutMs);
    while (!deadline.hasExpired()) {
        // Lines already buffered are read first, because waitForReadyRead waits for data that
        // arrives after the call and would miss a line that is already there.
        while (process.canReadLine()) {
            if (process.readLine().startsWith("listening on ")) {
                return true;
            }
        }
        // The wait shrinks to whatever is left of the deadline on each round, so the whole loop
        // stays within one start timeout; false means time ran out or the process closed its
        // output.
        if (!process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return false;
        }
    }
    return false;
}

} // namespace

// Each test runs the server binary as a separate process, either through ServerProcess or a raw
// QProcess, and judges it only by exit code, standard streams, HTTP answers and the modes of the
// files it leaves behind.
class TestServerProcess : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a command line with a fragment of the message expected on standard error; a
    // relative path such as x.sqlite resolves inside the temporary folder because the test makes
    // it the working directory.
    void refusesUnusableArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expectedError");
        // Three folder levels that do not exist beneath the temporary folder, so the database's
        // parent is missing rather than merely empty.
        const QString missingFolder = folder.filePath(QStringLiteral("no/such/folder/server.sqlite"));
        QTest::newRow("no database") << QStringList{"--port", "0"} << QStringLiteral("--database is required");
        QTest::newRow("folder missing") << QStringList{"--port", "0", "--database", missingFolder}
                                        << QStringLiteral("does not exist");
        // An existing directory given as the database reaches the open step, unlike the
        // missing-folder row, and must be refused there.
        QTest::newRow("database is a folder")
            << QStringList{"--port", "0", "--database", folder.path()} << QStringLiteral("cannot use the database");
        // 70000 lies above 65535, the highest TCP port.
        QTest::newRow("port out of range")
            << QStringList{"--port", "70000", "--database", "x.sqlite"} << QStringLiteral("--port must be");
        QTest::newRow("host not an address")
            << QStringList{"--port", "0", "--database", "x.sqlite", "--host", "nowhere"}
            << QStringLiteral("--host must be");
        QTest::newRow("idle timeout zero")
            << QStringList{"--port", "0", "--database", "x.sqlite", "--idle-timeout", "0"}
            << QStringLiteral("idle timeout must be");
    }

    void refusesUnusableArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expectedError);
        QProcess process;
        process.setWorkingDirectory(folder.path());
        process.start(ServerProcess::programPath(), arguments);
        // Refused arguments must make the server exit by itself, so waiting for it to finish is
        // enough; the 30-second limit keeps a server that starts anyway from hanging the run.
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Exit code 2 marks refused arguments, apart from 0 for a clean stop, and standard output
        // must stay empty because it is kept for lines like the listening message.
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardOutput().isEmpty());
        const QString error = QString::fromUtf8(process.readAllStandardError());
        // The whole of standard error is printed on failure to show which message the server gave
        // instead.
        QVERIFY2(error.contains(expectedError), qPrintable(error));
    }

    // The pass condition lies in ServerProcess::stop() returning true after a successful start.
    void stopsCleanlyOnTerminate()
    {
        ServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(server.stop());
    }

    // An account, its access token, a vault and one item made in the first run must all still work
    // after a stop and start, so none of them may live only in the server's memory.
    void restartKeepsAccountsTokensAndItems()
    {
        ServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QByteArray accessToken;
        QString itemId;
        {
            BlockingHttp http(server.baseUrl());
            const accounts::Tokens tokens = accounts::signUp(http, QStringLiteral("keep@example.com"));
            QVERIFY(tokens.isValid());
            accessToken = tokens.access;
            http.setBearer(tokens.access);
            http.setVaultSession(accounts::createVault(http));
            // Fixed base64 values are enough for payload and nonce, since the test only checks
            // that the item comes back under its id.
            const HttpReply created = http.post(
                "/api/items",
                {{"type", 0}, {"encryptedPayloadBase64", "cGF5bG9hZA=="}, {"payloadNonceBase64", "bm9uY2U="}});
            QCOMPARE(created.status, 201);
            itemId = QString::fromStdString(created.json()["id"].get<std::string>());
        }
        QVERIFY(server.stop());
        // The same ServerProcess object is started again so the second run meets the first run's
        // data.
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        BlockingHttp http(server.baseUrl());
        http.setBearer(accessToken);
        QCOMPARE(http.get("/api/me").status, 200);
        // The vault session from the first run is not carried over; unlocking again must succeed
        // against the stored vault.
        const QByteArray session = accounts::unlockVault(http);
        QVERIFY(!session.isEmpty());
        http.setVaultSession(session);
        const HttpReply items = http.get("/api/items");
        QCOMPARE(items.status, 200);
        // Exactly one item is expected, and the next line requires it to be the one created before
        // the restart.
        QCOMPARE(items.json().size(), 1u);
        QCOMPARE(QString::fromStdString(items.json()[0]["id"].get<std::string>()), itemId);

        // Signing in with the password again shows the stored credentials also survived the
        // restart.
        const accounts::Pkce pkce = accounts::Pkce::create();
        QCOMPARE(accounts::login(http, QStringLiteral("keep@example.com"), accounts::defaultPassword, pkce).status,
                 200);
    }

    // Raises the stored schema version by one while the server is stopped; the next start must
    // refuse the file with exit code 2 and a message about a newer server.
    void refusesDatabaseFromNewerServer()
    {
        ServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(server.stop());
        {
            // A named connection keeps this apart from Qt's default connection, and the inner
            // scope ends db and query before removeDatabase, which Qt expects to avoid warnings
            // about a connection still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(server.databasePath());
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("UPDATE schema_version SET version = version + 1")));
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));

        QProcess process;
        // A raw QProcess lets the test read the exit code and standard error of a start that is
        // meant to fail.
        process.start(ServerProcess::programPath(), {"--port", "0", "--database", server.databasePath()});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("newer than this server"));
    }

    // Turns a fresh database back into schema version 2 by dropping the family columns and
    // indexes, then requires the upgraded server to renew a refresh token issued before the change
    // exactly once.
    void refreshTokensFromBeforeFamiliesStillRotate()
    {
        ServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        accounts::Tokens tokens;
        {
            BlockingHttp http(server.baseUrl());
            tokens = accounts::signUp(http, QStringLiteral("older@example.com"));
            QVERIFY(tokens.isValid());
        }
        QVERIFY(server.stop());
        // The database as the server left it before refresh tokens had families (schema version 2).
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
            db.setDatabaseName(server.databasePath());
            QVERIFY(db.open());
            QSqlQuery query(db);
            // The indexes are dropped before the columns they cover, because SQLite refuses DROP
            // COLUMN on an indexed column.
            for (const char* statement :
                 {"DROP INDEX refresh_tokens_family", "DROP INDEX access_tokens_family",
                  "ALTER TABLE refresh_tokens DROP COLUMN family_id", "ALTER TABLE refresh_tokens DROP COLUMN used_at",
                  "ALTER TABLE access_tokens DROP COLUMN family_id", "UPDATE schema_version SET version = 2"}) {
                // The failing statement is printed, so a schema change shows which step no longer
                // applies.
                QVERIFY2(query.exec(QString::fromLatin1(statement)), statement);
            }
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older"));

        QVERIFY2(server.start(), qPrintable(server.errorString()));
        BlockingHttp http(server.baseUrl());
        const accounts::Tokens renewed = accounts::tokensOf(accounts::refresh(http, tokens.refresh));
        QVERIFY(renewed.isValid());
        // Reusing the old token is refused, and so is the token it was renewed into: after a reuse
        // the whole chain, including tokens issued after the upgrade, must stop working.
        QCOMPARE(accounts::refresh(http, tokens.refresh).error(), QByteArray("invalid_grant"));
        QCOMPARE(accounts::refresh(http, renewed.refresh).error(), QByteArray("invalid_grant"));
    }

    // One row starts with an empty state folder, the other with a database file already made under
    // the shell's usual modes, so the server must tighten existing files too.
    void filesAreTheOwnersAlone_data()
    {
        QTest::addColumn<bool>("earlierRun");
        QTest::newRow("new folder") << false;
        QTest::newRow("folder and database of an earlier run") << true;
    }

    void filesAreTheOwnersAlone()
    {
        QFETCH(bool, earlierRun);
        // The usual mask of a shell, which the server inherits: it must not decide the modes.
        const mode_t previousMask = ::umask(022);
        const auto restoreMask = qScopeGuard([previousMask] { ::umask(previousMask); });
        // Each row gets its own state folder, so the first row's files cannot affect the second.
        const QString state = folder.filePath(QStringLiteral("state-%1").arg(earlierRun));
        const QString database = state + QStringLiteral("/server.sqlite");
        QVERIFY(QDir().mkpath(state));
        if (earlierRun) {
            QFile file(database);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The pre-existing file starts readable by others, which the server has to take away.
            QCOMPARE(modeOf(database), 0644);
        }
        QCOMPARE(modeOf(state), 0755);

        QProcess process;
        // Separate channels keep standard output for the listening line and standard error for the
        // failure message.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(ServerProcess::programPath(), {"--port", "0", "--database", database});
        QVERIFY2(waitForListening(process), process.readAllStandardError().constData());

        // Once listening, the folder must be 0700 and the database with its SQLite write-ahead log
        // and shared-memory files 0600; the empty suffix stands for the database itself.
        QCOMPARE(modeOf(state), 0700);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QCOMPARE(modeOf(database + QLatin1String(suffix)), 0600);
        }
        process.terminate();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        // The mode is checked again after the process exits, so stopping must not leave the file
        // with looser bits.
        QCOMPARE(modeOf(database), 0600);
    }

private:
    // Shared by all tests and removed with the test object; it serves as working directory and as
    // parent of every state folder.
    QTemporaryDir folder;
};

QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_server_process.moc"
