#pragma once

#include "server/account.h"
#include "server/http_message.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace qh::server {

class AccountStore;
class Clock;
class Database;
class Router;

// The OAuth side of the account service: authorization codes bound to a PKCE S256 challenge,
// the token endpoint (authorization-code and refresh grants), access tokens for the vault API,
// and the id token the application reads its claims from. Tokens are random values kept only
// as digests; refresh tokens rotate on every use, and a used one that comes back ends every
// token rotated from the same sign-in.
class OAuthService
{
public:
    static constexpr std::int64_t codeLifetimeMs = 60 * 1000;
    static constexpr std::int64_t refreshLifetimeMs = 30LL * 24 * 60 * 60 * 1000;

    OAuthService(Database& database, AccountStore& accounts, const Clock& clock, std::int64_t accessLifetimeMs);

    void registerRoutes(Router& router);

    QByteArray issueAuthorizationCode(const QString& accountId, const QString& clientId, const QString& redirectUri,
                                      const QString& scope, const QString& codeChallenge);

    // The account of a valid bearer token; nothing when it is missing, unknown or expired.
    std::optional<QString> authenticate(const HttpRequest& request);

    // Ends every access token of the account now; its refresh tokens stay valid.
    void expireAccessTokens(const QString& accountId);

private:
    HttpResponse token(const HttpRequest& request);
    HttpResponse authorizationCodeGrant(const QString& clientId, const QString& code, const QString& redirectUri,
                                        const QString& verifier);
    HttpResponse refreshGrant(const QString& clientId, const QString& refreshToken);
    // familyId: the sign-in the tokens descend from.
    HttpResponse issueTokens(const Account& account, const QString& clientId, const QString& scope,
                             const QString& familyId);
    void endFamily(const QString& familyId);
    QByteArray idToken(const Account& account, const QString& clientId, std::int64_t now);

    Database& database;
    AccountStore& accounts;
    const Clock& clock;
    std::int64_t accessLifetimeMs;
    QByteArray signingKey;
};

} // namespace qh::server
