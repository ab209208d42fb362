#pragma once

#include "server/http_message.h"
#include "server/vault_change.h"
#include "vault/json_text.h"

#include <QString>

#include <optional>

namespace qh::server {

class ApiAccess;
class Clock;
class Database;
class Router;

// The folder endpoints, with the item endpoints' storage rules: names stay encrypted as sent,
// versions grow with every change, an "expectedVersion" that is sent must match. Deleting a
// folder moves what it still holds to the top level in the same transaction.
class FolderService
{
public:
    FolderService(Database& database, ApiAccess& access, const Clock& clock, VaultChangeSink announce);

    void registerRoutes(Router& router);

private:
    HttpResponse list(const HttpRequest& request);
    HttpResponse create(const HttpRequest& request);
    HttpResponse update(const HttpRequest& request, const QString& id);
    HttpResponse remove(const HttpRequest& request, const QString& id);

    vault::OrderedJson load(const QString& accountId, const QString& id);
    // Refuses a parent that is unknown or would put the folder inside itself.
    void checkParent(const QString& accountId, const std::optional<QString>& folderId, const QString& parentId);

    Database& database;
    ApiAccess& access;
    const Clock& clock;
    VaultChangeSink announce;
};

} // namespace qh::server
