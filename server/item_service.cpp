#include "server/item_service.h"

#include "server/api_access.h"
#include "server/clock.h"
#include "server/database.h"
#include "server/http_error.h"
#include "server/json_body.h"
#include "server/router.h"
#include "server/server_time.h"
#include "server/transaction.h"

#include <QUuid>

#include <limits>

namespace qh::server {

namespace {

using Json = vault::OrderedJson;

constexpr std::int64_t minInt32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t maxInt32 = std::numeric_limits<std::int32_t>::max();

const QString itemColumns = QStringLiteral("SELECT id, type, encrypted_payload, payload_nonce, version, folder_id,"
                                           " is_favorite, last_used_at, created_at, updated_at FROM items ");

Json optionalText(const QVariant& value)
{
    return value.isNull() ? Json() : Json(value.toString().toStdString());
}

Json optionalTime(const QVariant& value)
{
    return value.isNull() ? Json() : Json(formatTime(value.toLongLong()));
}

Json itemFromRow(const QSqlQuery& row)
{
    Json item = Json::object();
    item["id"] = row.value(0).toString().toStdString();
    item["type"] = row.value(1).toLongLong();
    item["encryptedPayloadBase64"] = row.value(2).toString().toStdString();
    item["payloadNonceBase64"] = row.value(3).toString().toStdString();
    item["version"] = row.value(4).toLongLong();
    item["folderId"] = optionalText(row.value(5));
    item["isFavorite"] = row.value(6).toBool();
    item["lastUsedAt"] = optionalTime(row.value(7));
    item["createdAt"] = formatTime(row.value(8).toLongLong());
    item["updatedAt"] = formatTime(row.value(9).toLongLong());
    return item;
}

QVariant nullable(const std::optional<std::string>& value)
{
    return value ? QVariant(QString::fromStdString(*value)) : QVariant();
}

} // namespace

ItemService::ItemService(Database& database, ApiAccess& access, const Clock& clock, VaultChangeSink announce)
    : database(database)
    , access(access)
    , clock(clock)
    , announce(std::move(announce))
{}

void ItemService::registerRoutes(Router& router)
{
    router.add("GET", QStringLiteral("/api/items"),
               [this](const HttpRequest& request, const RouteParams&) { return list(request); });
    router.add("POST", QStringLiteral("/api/items"),
               [this](const HttpRequest& request, const RouteParams&) { return create(request); });
    router.add("GET", QStringLiteral("/api/items/{id}"),
               [this](const HttpRequest& request, const RouteParams& params) { return get(request, params[0]); });
    router.add("PUT", QStringLiteral("/api/items/{id}"),
               [this](const HttpRequest& request, const RouteParams& params) { return update(request, params[0]); });
    router.add("DELETE", QStringLiteral("/api/items/{id}"),
               [this](const HttpRequest& request, const RouteParams& params) { return remove(request, params[0]); });
    router.add("POST", QStringLiteral("/api/items/{id}/touch"),
               [this](const HttpRequest& request, const RouteParams& params) { return touch(request, params[0]); });
}

Json ItemService::load(const QString& accountId, const QString& id)
{
    QSqlQuery& query = database.run(itemColumns + QStringLiteral("WHERE id = ? AND account_id = ?"), {id, accountId});
    if (!query.next()) {
        throw HttpError(404, "item_not_found", "This item doesn't exist.");
    }
    Json item = itemFromRow(query);
    query.finish();
    return item;
}

void ItemService::requireFolder(const QString& accountId, const QString& folderId)
{
    QSqlQuery& query =
        database.run(QStringLiteral("SELECT 1 FROM folders WHERE id = ? AND account_id = ?"), {folderId, accountId});
    const bool found = query.next();
    query.finish();
    if (!found) {
        throw HttpError(400, "unknown_folder", "The folder doesn't exist.");
    }
}

HttpResponse ItemService::list(const HttpRequest& request)
{
    const Account account = access.usable(request);
    access.vaultSession(request, account);
    Json items = Json::array();
    QSqlQuery& query = database.run(itemColumns + QStringLiteral("WHERE account_id = ? ORDER BY rowid"), {account.id});
    while (query.next()) {
        items.push_back(itemFromRow(query));
    }
    query.finish();
    return jsonResponse(200, items);
}

HttpResponse ItemService::get(const HttpRequest& request, const QString& id)
{
    const Account account = access.usable(request);
    access.vaultSession(request, account);
    return jsonResponse(200, load(account.id, id));
}

HttpResponse ItemService::create(const HttpRequest& request)
{
    const Account account = access.usable(request);
    const auto session = access.vaultSession(request, account);
    ApiAccess::requireWritable(account);
    const JsonBody body = JsonBody::parse(request.body);
    const std::int64_t type = body.requireInteger("type", minInt32, maxInt32);
    const std::string payload = body.requireBase64("encryptedPayloadBase64");
    const std::string nonce = body.requireBase64("payloadNonceBase64");
    const auto folderId = body.optionalString("folderId");
    const bool favorite = body.optionalBool("isFavorite", false);

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto now = QVariant::fromValue<qint64>(clock.nowMs());
    Transaction transaction(database);
    if (folderId) {
        requireFolder(account.id, QString::fromStdString(*folderId));
    }
    database.run(QStringLiteral("INSERT INTO items (id, account_id, type, encrypted_payload, payload_nonce, folder_id,"
                                " is_favorite, version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?)"),
                 {id, account.id, QVariant::fromValue<qint64>(type), QString::fromStdString(payload),
                  QString::fromStdString(nonce), nullable(folderId), favorite ? 1 : 0, now, now});
    const Json item = load(account.id, id);
    transaction.commit();

    announce({VaultChange::Kind::Item, account.id, session.key, id, QStringLiteral("created"), 1});
    return jsonResponse(201, item);
}

HttpResponse ItemService::update(const HttpRequest& request, const QString& id)
{
    const Account account = access.usable(request);
    const auto session = access.vaultSession(request, account);
    ApiAccess::requireWritable(account);
    const JsonBody body = JsonBody::parse(request.body);
    const std::string payload = body.requireBase64("encryptedPayloadBase64");
    const std::string nonce = body.requireBase64("payloadNonceBase64");
    const std::int64_t expectedVersion = body.requireInteger("expectedVersion", minInt32, maxInt32);
    const auto folderId = body.optionalString("folderId");
    const bool favorite = body.optionalBool("isFavorite", false);

    Transaction transaction(database);
    const Json current = load(account.id, id);
    const std::int64_t version = current["version"].get<std::int64_t>();
    if (version != expectedVersion) {
        throw HttpError(409, "version_mismatch", {}, {{"currentVersion", version}});
    }
    if (folderId) {
        requireFolder(account.id, QString::fromStdString(*folderId));
    }
    database.run(
        QStringLiteral("UPDATE items SET encrypted_payload = ?, payload_nonce = ?, folder_id = ?,"
                       " is_favorite = ?, version = version + 1, updated_at = ? WHERE id = ? AND account_id = ?"),
        {QString::fromStdString(payload), QString::fromStdString(nonce), nullable(folderId), favorite ? 1 : 0,
         QVariant::fromValue<qint64>(clock.nowMs()), id, account.id});
    const Json item = load(account.id, id);
    transaction.commit();

    announce(
        {VaultChange::Kind::Item, account.id, session.key, id, QStringLiteral("updated"), item["version"].get<int>()});
    return jsonResponse(200, item);
}

HttpResponse ItemService::touch(const HttpRequest& request, const QString& id)
{
    const Account account = access.usable(request);
    const auto session = access.vaultSession(request, account);
    ApiAccess::requireWritable(account);
    const JsonBody body = JsonBody::parse(request.body);
    const std::int64_t expectedVersion = body.requireInteger("expectedVersion", minInt32, maxInt32);

    Transaction transaction(database);
    const Json current = load(account.id, id);
    const std::int64_t version = current["version"].get<std::int64_t>();
    if (version != expectedVersion) {
        throw HttpError(409, "version_mismatch", {}, {{"currentVersion", version}});
    }
    database.run(
        QStringLiteral("UPDATE items SET last_used_at = ?, version = version + 1 WHERE id = ? AND account_id = ?"),
        {QVariant::fromValue<qint64>(clock.nowMs()), id, account.id});
    const Json item = load(account.id, id);
    transaction.commit();

    announce(
        {VaultChange::Kind::Item, account.id, session.key, id, QStringLiteral("updated"), item["version"].get<int>()});
    return jsonResponse(200, item);
}

HttpResponse ItemService::remove(const HttpRequest& request, const QString& id)
{
    const Account account = access.usable(request);
    const auto session = access.vaultSession(request, account);
    ApiAccess::requireWritable(account);

    QSqlQuery& query =
        database.run(QStringLiteral("DELETE FROM items WHERE id = ? AND account_id = ?"), {id, account.id});
    if (database.changedRows(query) == 0) {
        throw HttpError(404, "item_not_found", "This item doesn't exist.");
    }
    announce({VaultChange::Kind::Item, account.id, session.key, id, QStringLiteral("deleted"), std::nullopt});
    HttpResponse response;
    response.status = 204;
    return response;
}

} // namespace qh::server
