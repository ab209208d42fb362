#pragma once

#include "server/account.h"
#include "server/http_message.h"
#include "server/vault_sessions.h"

namespace qh::server {

class AccountStore;
class OAuthService;

// The checks in front of the vault API, in the order the client expects to meet them: the
// access token (401 without "error", so the client refreshes), the account's standing (403
// "account.…"), the vault session (401 "vault_session_invalid" / 423 "vault_session_expired"),
// and write permission (403 "account.read_only").
class ApiAccess
{
public:
    ApiAccess(OAuthService& oauth, AccountStore& accounts, VaultSessions& sessions);

    // Any account with a valid access token, closed ones included.
    Account signedIn(const HttpRequest& request);
    // An account that may use its vault.
    Account usable(const HttpRequest& request);
    VaultSessions::Session vaultSession(const HttpRequest& request, const Account& account);
    static void requireWritable(const Account& account);

    // "account.suspended", "account.erased" or "account.closed" for an account that is not active.
    static QString statusCode(const Account& account);
    // The message set for the account's standing, or a default sentence; empty while active.
    static QString statusMessage(const Account& account);

private:
    OAuthService& oauth;
    AccountStore& accounts;
    VaultSessions& sessions;
};

} // namespace qh::server
