/*
 * Turns a request into a checked account for the vault API. signedIn resolves the token through
 * OAuthService and reloads the account row; usable adds the standing check on top of it.
 * vaultSession and requireWritable are separate checks that callers apply after those. Every
 * failure is thrown as an HttpError, so each check either returns a value or ends the request.
 */
#include "server/api_access.h"

#include "server/account_store.h"
#include "server/http_error.h"
#include "server/oauth_service.h"
#include "server/server_time.h"

namespace qh::server {

ApiAccess::ApiAccess(OAuthService& oauth, AccountStore& accounts, VaultSessions& sessions)
    : oauth(oauth)
    , accounts(accounts)
    , sessions(sessions)
{}

Account ApiAccess::signedIn(const HttpRequest& request)
{
    const auto accountId = oauth.authenticate(request);
    // An unknown token and a token whose account row is gone both end in the same 401 with an
    // empty error code.
    const auto account = accountId ? accounts.findById(*accountId) : std::nullopt;
    if (!account) {
        throw HttpError(401, {}, "The access token is missing, unknown or expired.");
    }
    return *account;
}

Account ApiAccess::usable(const HttpRequest& request)
{
    Account account = signedIn(request);
    // Any status other than exactly "active" is refused, including one that statusMessage has no
    // default sentence for.
    if (account.status == QStringLiteral("active")) {
        return account;
    }
    vault::OrderedJson extra = vault::OrderedJson::object();
    // The due time is added only when set; for example, a closed account with a due time gets a
    // 403 "account.closed" that carries the formatted time.
    if (account.deletionDueAt > 0) {
        extra["deletionDueAt"] = formatTime(account.deletionDueAt);
    }
    throw HttpError(403, statusCode(account).toStdString(), statusMessage(account).toStdString(), extra);
}

VaultSessions::Session ApiAccess::vaultSession(const HttpRequest& request, const Account& account)
{
    // The session id comes from the X-Vault-Session header, with surrounding whitespace trimmed.
    const auto session = sessions.find(request.header("X-Vault-Session").trimmed());
    // A session owned by another account gets the same 401 as an unknown one; only a session that
    // exists and belongs to this account reaches the liveness check and its 423.
    if (!session || session->accountId != account.id) {
        throw HttpError(401, "vault_session_invalid");
    }
    if (!sessions.isLive(*session)) {
        throw HttpError(423, "vault_session_expired");
    }
    return *session;
}

void ApiAccess::requireWritable(const Account& account)
{
    if (account.readOnly) {
        throw HttpError(403, "account.read_only",
                        "Your account is read-only: items can be viewed and copied, not changed.");
    }
}

QString ApiAccess::statusCode(const Account& account)
{
    return QStringLiteral("account.") + account.status;
}

QString ApiAccess::statusMessage(const Account& account)
{
    // A stored message wins over the defaults; an unrecognized status with no message gives an
    // empty string.
    if (!account.statusMessage.isEmpty()) {
        return account.statusMessage;
    }
    if (account.status == QStringLiteral("suspended")) {
        return QStringLiteral("This account is suspended.");
    }
    if (account.status == QStringLiteral("erased")) {
        return QStringLiteral("This account has been erased.");
    }
    if (account.status == QStringLiteral("closed")) {
        return QStringLiteral("This account is closed.");
    }
    return {};
}

} // namespace qh::server
