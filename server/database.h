#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>

namespace qh::server {

// The server's one SQLite connection: WAL journal, foreign keys on, schema migrated on open.
// Statements are prepared once and reused; every failure throws StorageError.
class Database
{
public:
    // Opens or creates the file; throws StorageError when it cannot be used.
    explicit Database(const QString& path);
    ~Database();

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs a cached prepared statement with positional values and returns it, positioned
    // before the first row. The reference is valid until the same SQL runs again.
    QSqlQuery& run(const QString& sql, const QVariantList& values = {});
    // The number of rows the last run of that statement changed.
    int changedRows(const QSqlQuery& query) const;

    // Used through Transaction; nested calls join the outermost transaction.
    void begin();
    void commit();
    void rollback();

    int schemaVersion() const { return version; }

private:
    void execute(const QString& sql);
    void migrate();

    QString connectionName;
    QSqlDatabase db;
    QHash<QString, std::shared_ptr<QSqlQuery>> statements;
    int version = 0;
    int transactionDepth = 0;
    bool rollbackOnly = false;
};

} // namespace qh::server
