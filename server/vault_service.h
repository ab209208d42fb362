#pragma once

#include "server/http_message.h"

namespace qh::server {

class AccountStore;
class ApiAccess;
class Clock;
class Database;
class Router;
class VaultSessions;
struct Account;

// The account-level vault API: who is signed in, the account's standing, the vault's key
// parameters, creating the vault once, and unlocking it for a vault session. The auth hash is
// kept only as a keyed digest and compared in constant time; repeated wrong unlocks pause
// unlocking for a while.
class VaultService
{
public:
    static constexpr int maxUnlockFailures = 5;
    static constexpr std::int64_t unlockPauseMs = 5 * 60 * 1000;

    VaultService(Database& database, ApiAccess& access, VaultSessions& sessions, const Clock& clock);

    void registerRoutes(Router& router);

private:
    HttpResponse me(const HttpRequest& request);
    HttpResponse status(const HttpRequest& request);
    HttpResponse state(const HttpRequest& request);
    HttpResponse init(const HttpRequest& request);
    HttpResponse unlock(const HttpRequest& request);

    // The end of the current unlock pause, or 0.
    std::int64_t unlockPausedUntil(const Account& account);

    Database& database;
    ApiAccess& access;
    VaultSessions& sessions;
    const Clock& clock;
};

} // namespace qh::server
