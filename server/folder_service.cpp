/*
 * Serves the folder endpoints of one account from the folders table. Every handler first resolves
 * the account and its vault session; the writing handlers also require a writable account. Each
 * write runs inside one transaction: validate, change the rows, then reload the folder from the
 * database so the answer shows the stored state. Only after the commit is each change passed to
 * the announce sink, so a step that throws announces nothing.
 */
#include "server/folder_service.h"

#include "server/api_access.h"
#include "server/clock.h"
#include "server/database.h"
#include "server/http_error.h"
#include "server/json_body.h"
#include "server/router.h"
#include "server/server_time.h"
#include "server/transaction.h"

#include <QSet>
#include <QUuid>

#include <limits>
#include <vector>

namespace qh::server {

namespace {

using Json = vault::OrderedJson;

// "sortOrder" and "expectedVersion" must fit a 32-bit signed integer; a body value outside that
// range is refused by JsonBody.
constexpr std::int64_t minInt32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t maxInt32 = std::numeric_limits<std::int32_t>::max();

// The trailing space lets callers append a WHERE clause directly. folderFromRow reads the columns
// by position, so its indices must follow this column order.
const QString folderColumns = QStringLiteral("SELECT id, encrypted_name, name_nonce, parent_folder_id, sort_order,"
                                             " version, created_at, updated_at FROM folders ");

Json folderFromRow(const QSqlQuery& row)
{
    Json folder = Json::object();
    folder["id"] = row.value(0).toString().toStdString();
    folder["encryptedNameBase64"] = row.value(1).toString().toStdString();
    folder["nameNonceBase64"] = row.value(2).toString().toStdString();
    // A NULL parent becomes JSON null, meaning the folder is at the top level.
    folder["parentFolderId"] = row.value(3).isNull() ? Json() : Json(row.value(3).toString().toStdString());
    folder["sortOrder"] = row.value(4).toLongLong();
    folder["version"] = row.value(5).toLongLong();
    folder["createdAt"] = formatTime(row.value(6).toLongLong());
    folder["updatedAt"] = formatTime(row.value(7).toLongLong());
    return folder;
}

struct FolderFields
{
    std::string name;
    std::string nonce;
    std::optional<QString> parentId;
    std::int64_t sortOrder = 0;
};

// Both base64 fields are required on every create and update. An absent parent becomes "no
// parent", and an absent sortOrder becomes 0. An update therefore replaces all four fields, and
// leaving out parentFolderId moves the folder to the top level.
FolderFields readFields(const JsonBody& body)
{
    FolderFields fields;
    fields.name = body.requireBase64("encryptedNameBase64");
    fields.nonce = body.requireBase64("nameNonceBase64");
    if (const auto parent = body.optionalString("parentFolderId")) {
        fields.parentId = QString::fromStdString(*parent);
    }
    fields.sortOrder = body.optionalInteger("sortOrder", minInt32, maxInt32).value_or(0);
    return fields;
}

// An empty QVariant binds as SQL NULL.
QVariant nullable(const std::optional<QString>& value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

FolderService::FolderService(Database& database, ApiAccess& access, const Clock& clock, VaultChangeSink announce)
    : database(database)
    , access(access)
    , clock(clock)
    , announce(std::move(announce))
{}

void FolderService::registerRoutes(Router& router)
{
    router.add("GET", QStringLiteral("/api/folders"),
               [this](const HttpRequest& request, const RouteParams&) { return list(request); });
    router.add("POST", QStringLiteral("/api/folders"),
               [this](const HttpRequest& request, const RouteParams&) { return create(request); });
    router.add("PUT", QStringLiteral("/api/folders/{id}"),
               [this](const HttpRequest& request, const RouteParams& params) { return update(request, params[0]); });
    router.add("DELETE", QStringLiteral("/api/folders/{id}"),
               [this](const HttpRequest& request, const RouteParams& params) { return remove(request, params[0]); });
}

// The account_id condition makes another account's folder look exactly like a missing one (404).
Json FolderService::load(const QString& accountId, const QString& id)
{
    QSqlQuery& query = database.run(folderColumns + QStringLiteral("WHERE id = ? AND account_id = ?"), {id, accountId});
    if (!query.next()) {
        throw HttpError(404, "folder_not_found", "This folder doesn't exist.");
    }
    Json folder = folderFromRow(query);
    // Releases the statement so the shared query object can be reused by the next run.
    query.finish();
    return folder;
}

// Walks up the ancestor chain, starting at the proposed parent. Reaching the folder itself means a
// cycle. For example, if B's parent is A and A is being moved under B, the walk goes current=B,
// then B's parent is A, which equals folderId, so the move is refused. The seen set stops the walk
// if the stored data already loops. The walk ends at a NULL parent, because a NULL value converts
// to an empty string.
void FolderService::checkParent(const QString& accountId, const std::optional<QString>& folderId,
                                const QString& parentId)
{
    QSet<QString> seen;
    QString current = parentId;
    while (!current.isEmpty()) {
        if ((folderId && current == *folderId) || seen.contains(current)) {
            throw HttpError(400, "folder_cycle", "A folder can't be placed inside itself.");
        }
        seen.insert(current);
        QSqlQuery& query =
            database.run(QStringLiteral("SELECT parent_folder_id FROM folders WHERE id = ? AND account_id = ?"),
                         {current, accountId});
        // Also refuses a parent that belongs to another account.
        if (!query.next()) {
            throw HttpError(400, "unknown_folder", "The parent folder doesn't exist.");
        }
        current = query.value(0).toString();
        query.finish();
    }
}

HttpResponse FolderService::list(const HttpRequest& request)
{
    const Account account = access.usable(request);
    access.vaultSession(request, account);
    Json folders = Json::array();
    // Ordering by rowid returns folders in insertion order.
    QSqlQuery& query =
        database.run(folderColumns + QStringLiteral("WHERE account_id = ? ORDER BY rowid"), {account.id});
    while (query.next()) {
        folders.push_back(folderFromRow(query));
    }
    query.finish();
    return jsonResponse(200, folders);
}

HttpResponse FolderService::create(const HttpRequest& request)
{
    const Account account = access.usable(request);
    const auto session = access.vaultSession(request, account);
    ApiAccess::requireWritable(account);
    const FolderFields fields = readFields(JsonBody::parse(request.body));

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto now = QVariant::fromValue<qint64>(clock.nowMs());
    // The parent check runs inside the transaction, so the parent it sees is the one the insert
    // relies on.
    Transaction transaction(database);
    if (fields.parentId) {
        // A new folder has no id yet, so only an unknown parent or a loop already in the stored
        // data can be refused here.
        checkParent(account.id, std::nullopt, *fields.parentId);
    }
    database.run(QStringLiteral("INSERT INTO folders (id, account_id, encrypted_name, name_nonce, parent_folder_id,"
                                " sort_order, version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)"),
                 {id, account.id, QString::fromStdString(fields.name), QString::fromStdString(fields.nonce),
                  nullable(fields.parentId), QVariant::fromValue<qint64>(fields.sortOrder), now, now});
    // Reloads the row so the answer carries the stored values and the formatted times.
    const Json folder = load(account.id, id);
    transaction.commit();

    announce({VaultChange::Kind::Folder, account.id, session.key, id, QStringLiteral("created"), std::nullopt});
    return jsonResponse(201, folder);
}

HttpResponse FolderService::update(const HttpRequest& request, const QString& id)
{
    const Account account = access.usable(request);
    const auto session = access.vaultSession(request, account);
    ApiAccess::requireWritable(account);
    const JsonBody body = JsonBody::parse(request.body);
    const FolderFields fields = readFields(body);
    // An absent expectedVersion skips the conflict check, so the last write wins.
    const auto expectedVersion = body.optionalInteger("expectedVersion", minInt32, maxInt32);

    Transaction transaction(database);
    // Throws 404 before any change if the folder is missing or belongs to another account.
    const Json current = load(account.id, id);
    const std::int64_t version = current["version"].get<std::int64_t>();
    if (expectedVersion && *expectedVersion != version) {
        // The conflict answer carries no message but includes the current version, so the client
        // can reload and retry.
        throw HttpError(409, "version_mismatch", {}, {{"currentVersion", version}});
    }
    if (fields.parentId) {
        checkParent(account.id, id, *fields.parentId);
    }
    // The version is incremented in SQL rather than set from the value read above.
    database.run(
        QStringLiteral("UPDATE folders SET encrypted_name = ?, name_nonce = ?, parent_folder_id = ?,"
                       " sort_order = ?, version = version + 1, updated_at = ? WHERE id = ? AND account_id = ?"),
        {QString::fromStdString(fields.name), QString::fromStdString(fields.nonce), nullable(fields.parentId),
         QVariant::fromValue<qint64>(fields.sortOrder), QVariant::fromValue<qint64>(clock.nowMs()), id, account.id});
    const Json folder = load(account.id, id);
    transaction.commit();

    announce({VaultChange::Kind::Folder, account.id, session.key, id, QStringLiteral("updated"), std::nullopt});
    return jsonResponse(200, folder);
}

HttpResponse FolderService::remove(const HttpRequest& request, const QString& id)
{
    const Account account = access.usable(request);
    const auto session = access.vaultSession(request, account);
    ApiAccess::requireWritable(account);

    std::vector<VaultChange> changes;
    const auto now = QVariant::fromValue<qint64>(clock.nowMs());
    Transaction transaction(database);
    // Only checks that the folder exists; it throws 404 before anything is changed.
    load(account.id, id);
    // The items are read before the update below, so each announced version is the old one plus 1.
    // An item at version 4 is announced as 5, matching version + 1 in the SQL.
    QSqlQuery& items = database.run(
        QStringLiteral("SELECT id, version FROM items WHERE folder_id = ? AND account_id = ?"), {id, account.id});
    while (items.next()) {
        changes.push_back({VaultChange::Kind::Item, account.id, session.key, items.value(0).toString(),
                           QStringLiteral("updated"), items.value(1).toInt() + 1});
    }
    // Items in the folder move to the top level instead of being deleted.
    database.run(QStringLiteral("UPDATE items SET folder_id = NULL, version = version + 1, updated_at = ?"
                                " WHERE folder_id = ? AND account_id = ?"),
                 {now, id, account.id});
    // Direct child folders are read before they are detached, so each one can be announced. Their
    // new version is not read, so the change carries none.
    QSqlQuery& children = database.run(
        QStringLiteral("SELECT id FROM folders WHERE parent_folder_id = ? AND account_id = ?"), {id, account.id});
    while (children.next()) {
        changes.push_back({VaultChange::Kind::Folder, account.id, session.key, children.value(0).toString(),
                           QStringLiteral("updated"), std::nullopt});
    }
    // Only direct children are detached. Deeper descendants keep their parent, which is now a
    // top-level folder.
    database.run(QStringLiteral("UPDATE folders SET parent_folder_id = NULL, version = version + 1, updated_at = ?"
                                " WHERE parent_folder_id = ? AND account_id = ?"),
                 {now, id, account.id});
    // Deleted last, after nothing points to the folder any more.
    database.run(QStringLiteral("DELETE FROM folders WHERE id = ? AND account_id = ?"), {id, account.id});
    transaction.commit();

    // The deletion is announced after the updates to the contents it held.
    changes.push_back(
        {VaultChange::Kind::Folder, account.id, session.key, id, QStringLiteral("deleted"), std::nullopt});
    for (const VaultChange& change : changes) {
        announce(change);
    }
    HttpResponse response;
    response.status = 204;
    return response;
}

} // namespace qh::server
