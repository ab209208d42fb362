#pragma once

#include "server/http_message.h"
#include "server/vault_change.h"
#include "vault/json_text.h"

#include <QString>

#include <vector>

namespace qh::server {

class ApiAccess;
class Clock;
class Database;
class Router;

// The item endpoints. The encrypted payload and its nonce are kept exactly as sent; the server
// adds the id, a version that grows with every change, and the timestamps. A change based on
// an older version is refused with 409 "version_mismatch", so two devices never overwrite each
// other unseen.
class ItemService
{
public:
    ItemService(Database& database, ApiAccess& access, const Clock& clock, VaultChangeSink announce);

    void registerRoutes(Router& router);

private:
    HttpResponse list(const HttpRequest& request);
    HttpResponse create(const HttpRequest& request);
    HttpResponse get(const HttpRequest& request, const QString& id);
    HttpResponse update(const HttpRequest& request, const QString& id);
    HttpResponse touch(const HttpRequest& request, const QString& id);
    HttpResponse remove(const HttpRequest& request, const QString& id);

    // The item as the client reads it; throws 404 when the account has no such item.
    vault::OrderedJson load(const QString& accountId, const QString& id);
    void requireFolder(const QString& accountId, const QString& folderId);

    Database& database;
    ApiAccess& access;
    const Clock& clock;
    VaultChangeSink announce;
};

} // namespace qh::server
