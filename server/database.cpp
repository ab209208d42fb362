#include "server/database.h"

#include "server/schema_migrations.h"
#include "server/storage_error.h"
#include "server/transaction.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qh::server {

namespace {

Q_LOGGING_CATEGORY(lcDatabase, "tarnwick.server.database", QtInfoMsg)

std::string describe(const QString& what, const QSqlError& error)
{
    return (what + QStringLiteral(": ") + error.text()).toStdString();
}

// Takes away what group and others may do with an existing file or folder of ours. A shared
// folder (sticky, like /tmp) or someone else's is left as it is: changing it would lock others out.
void makePrivate(const QString& path, bool folder)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    // Returns when stat fails, such as for a companion file that does not exist, or when no group
    // or other bits are set.
    if (::stat(name.constData(), &info) != 0 || (info.st_mode & 077) == 0) {
        return;
    }
    // Sticky folders and folders owned by another user are skipped.
    if (folder && ((info.st_mode & S_ISVTX) != 0 || info.st_uid != ::geteuid())) {
        qCWarning(lcDatabase, "the folder %s is shared; only the database files in it are private", name.constData());
        return;
    }
    // Masking with 07700 keeps the owner and special bits and drops the rest, e.g. 0644 becomes
    // 0600.
    if (::chmod(name.constData(), info.st_mode & 07700) != 0) {
        qCWarning(lcDatabase, "%s stays open to others: %s", name.constData(), std::strerror(errno));
    }
}

// The database holds password hashes, e-mailed codes and token digests: it and the journal files
// SQLite keeps beside it (created with the database file's mode) are the owner's alone.
void keepPrivate(const QFileInfo& file)
{
    makePrivate(file.absolutePath(), true);
    const QString path = file.absoluteFilePath();
    // The empty suffix stands for the database itself; the other three are SQLite's companion
    // files.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        makePrivate(path + QLatin1String(suffix), false);
    }
    // O_CREAT without O_TRUNC leaves an existing file intact; a missing one is created with mode
    // 0600 before SQLite first opens it.
    const int created = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (created >= 0) {
        ::close(created);
    }
}

} // namespace

// A fresh UUID in the connection name lets several Database objects coexist in Qt's connection
// registry.
Database::Database(const QString& path)
    : connectionName(QStringLiteral("tarnwick-server-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir()) {
        throw StorageError("the folder " + folder.absoluteFilePath().toStdString() + " does not exist");
    }
    if (file.isDir()) {
        throw StorageError(file.absoluteFilePath().toStdString() + " is a folder, not a database file");
    }
    // An existing file must be writable; a new one needs a writable folder.
    if (file.exists() ? !file.isWritable() : !folder.isWritable()) {
        throw StorageError(file.absoluteFilePath().toStdString() + " is not writable");
    }
    keepPrivate(file);
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        throw StorageError("the Qt SQLite driver is not installed");
    }
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(file.absoluteFilePath());
    if (!db.open()) {
        throw StorageError(describe(QStringLiteral("cannot open ") + file.absoluteFilePath(), db.lastError()));
    }
    // With busy_timeout, a locked database is retried for up to 5000 ms before the statement
    // fails.
    execute(QStringLiteral("PRAGMA busy_timeout = 5000"));
    QSqlQuery mode(db);
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !mode.next() ||
        mode.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0) {
        throw StorageError(file.absoluteFilePath().toStdString() + " cannot use a write-ahead log");
    }
    mode.finish();
    // WAL with NORMAL syncs at checkpoints only; a power cut may lose the last commits but never
    // corrupts the file, which is the right trade for a development server.
    execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // SQLite keeps foreign keys off on each new connection, so they are switched on every time it
    // opens.
    execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    migrate();
}

Database::~Database()
{
    // The cached queries hold the connection, and db is reset too, so no handle is left in use
    // when removeDatabase runs.
    statements.clear();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

void Database::execute(const QString& sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        throw StorageError(describe(sql, query.lastError()));
    }
}

QSqlQuery& Database::run(const QString& sql, const QVariantList& values)
{
    // operator[] inserts an empty slot for unseen SQL. If prepare fails, that slot is removed
    // again so no empty entry stays in the cache.
    auto& slot = statements[sql];
    if (!slot) {
        auto query = std::make_shared<QSqlQuery>(db);
        query->setForwardOnly(true);
        if (!query->prepare(sql)) {
            statements.remove(sql);
            throw StorageError(describe(sql, query->lastError()));
        }
        slot = query;
    }
    QSqlQuery& query = *slot;
    // finish drops the previous result set of this statement, so a reference returned by an
    // earlier run of the same SQL now sees the new run.
    query.finish();
    // Values bind by position: the first value fills the first placeholder.
    for (qsizetype i = 0; i < values.size(); ++i) {
        query.bindValue(static_cast<int>(i), values[i]);
    }
    if (!query.exec()) {
        throw StorageError(describe(sql, query.lastError()));
    }
    return query;
}

int Database::changedRows(const QSqlQuery& query) const
{
    return query.numRowsAffected();
}

void Database::begin()
{
    // Only the outermost call issues BEGIN IMMEDIATE, which takes the write lock at once, and
    // clears any earlier rollback mark.
    if (transactionDepth++ == 0) {
        rollbackOnly = false;
        execute(QStringLiteral("BEGIN IMMEDIATE"));
    }
}

void Database::commit()
{
    // With no transaction open, commit does nothing; an inner commit only lowers the depth.
    if (transactionDepth == 0) {
        return;
    }
    if (--transactionDepth > 0) {
        return;
    }
    // Open cursors of cached statements are finished first, so none of them is still reading when
    // the transaction ends.
    for (const auto& statement : std::as_const(statements)) {
        statement->finish();
    }
    // For example, begin, begin, rollback (depth 2 to 1, marked), then commit (1 to 0) rolls
    // everything back and throws.
    if (rollbackOnly) {
        execute(QStringLiteral("ROLLBACK"));
        throw StorageError("an inner step of the transaction failed");
    }
    execute(QStringLiteral("COMMIT"));
}

void Database::rollback()
{
    if (transactionDepth == 0) {
        return;
    }
    if (--transactionDepth > 0) {
        // An inner rollback only marks the transaction; the outermost commit or rollback ends it.
        rollbackOnly = true;
        return;
    }
    for (const auto& statement : std::as_const(statements)) {
        statement->finish();
    }
    execute(QStringLiteral("ROLLBACK"));
}

void Database::migrate()
{
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"));
    QSqlQuery current(db);
    if (!current.exec(QStringLiteral("SELECT version FROM schema_version"))) {
        throw StorageError(describe(QStringLiteral("reading the schema version"), current.lastError()));
    }
    const bool hasRow = current.next();
    // A new database has no row yet, so it starts at version 0 and gets that row inserted.
    version = hasRow ? current.value(0).toInt() : 0;
    current.finish();
    if (!hasRow) {
        execute(QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"));
    }

    const auto& steps = schemaMigrations();
    // A version above the number of known steps means a newer schema, so the server refuses rather
    // than running against it.
    if (version > static_cast<int>(steps.size())) {
        throw StorageError("the database has schema version " + std::to_string(version) +
                           ", newer than this server knows (" + std::to_string(steps.size()) + ")");
    }
    // Each step runs with its version bump in one transaction, and version rises only after the
    // commit. For example, version 2 with 4 steps runs steps[2] and then steps[3].
    while (version < static_cast<int>(steps.size())) {
        Transaction transaction(*this);
        for (const QString& statement : steps[static_cast<std::size_t>(version)]) {
            execute(statement);
        }
        run(QStringLiteral("UPDATE schema_version SET version = ?"), {version + 1});
        transaction.commit();
        ++version;
    }
}

} // namespace qh::server
