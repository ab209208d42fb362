#pragma once

#include "server/account_service.h"
#include "server/account_store.h"
#include "server/api_access.h"
#include "server/breach_range.h"
#include "server/clock.h"
#include "server/code_attempt_limiter.h"
#include "server/control_service.h"
#include "server/database.h"
#include "server/email_codes.h"
#include "server/fault_injector.h"
#include "server/folder_service.h"
#include "server/item_service.h"
#include "server/mailbox.h"
#include "server/oauth_service.h"
#include "server/router.h"
#include "server/server_config.h"
#include "server/sign_in_limiter.h"
#include "server/two_factor.h"
#include "server/vault_service.h"
#include "server/vault_sessions.h"

#include <QObject>

#include <memory>
#include <optional>

namespace qh::server {

class HttpServer;
class UpdateFeed;
class VaultHub;

// Everything the program serves on one port, wired together: the account service under
// /account, the vault API under /api, the hub at /hubs/vault, the range API at /range/ and,
// when asked for, the controls under /_control/; the published updates on a TLS port of their own.
class Server : public QObject
{
public:
    // Opens and migrates the database; throws StorageError when it cannot be used.
    explicit Server(const ServerConfig& config, QObject* parent = nullptr);
    ~Server() override;

    bool listen(QString& error);
    // "http://HOST:PORT" once listening.
    QString url() const;
    // "https://HOST:PORT" of the published updates once listening; empty without them.
    QString updatesUrl() const;

private:
    std::optional<HttpResponse> checkUpgrade(const QByteArray& target);
    HttpResponse range(const HttpRequest& request, const QString& prefix);

    ServerConfig config;
    Clock clock;
    Database database;
    AccountStore accounts;
    Mailbox mailbox;
    EmailCodes codes;
    CodeAttemptLimiter codeLimiter;
    SignInLimiter limiter;
    TwoFactor twoFactor;
    OAuthService oauth;
    VaultSessions sessions;
    ApiAccess access;
    FaultInjector faults;
    BreachRange breaches;
    Router routes;
    Router controlRoutes;
    std::unique_ptr<VaultHub> hub;
    AccountService accountService;
    VaultService vaultService;
    ItemService itemService;
    FolderService folderService;
    ControlService controlService;
    std::unique_ptr<UpdateFeed> updates;
    std::unique_ptr<HttpServer> http;
    quint16 boundPort = 0;
};

} // namespace qh::server
