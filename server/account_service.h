#pragma once

#include "server/http_message.h"

namespace qh::server {

class AccountStore;
class Clock;
class CodeAttemptLimiter;
class Database;
class EmailCodes;
class JsonBody;
class Mailbox;
class OAuthService;
class Router;
class SignInLimiter;
class TwoFactor;
struct Account;

// The JSON sign-in API under /account/api/v1/auth/: registration with e-mailed codes, password
// sign-in with lockout, the two-factor step, and password reset. A finished sign-in answers
// with an authorization code for the token endpoint, never with tokens.
class AccountService
{
public:
    static constexpr std::int64_t resendIntervalMs = 30 * 1000;

    AccountService(Database& database, AccountStore& accounts, EmailCodes& codes, CodeAttemptLimiter& codeLimiter,
                   Mailbox& mailbox, SignInLimiter& limiter, TwoFactor& twoFactor, OAuthService& oauth,
                   const Clock& clock);

    void registerRoutes(Router& router);

private:
    struct AuthorizationRequest
    {
        QString clientId;
        QString redirectUri;
        QString scope;
        QString codeChallenge;
    };

    HttpResponse registerAccount(const HttpRequest& request);
    HttpResponse verifyEmail(const HttpRequest& request);
    HttpResponse resendCode(const HttpRequest& request);
    HttpResponse forgotPassword(const HttpRequest& request);
    HttpResponse resetPassword(const HttpRequest& request);
    HttpResponse login(const HttpRequest& request);
    HttpResponse loginTwoFactor(const HttpRequest& request);

    AuthorizationRequest readAuthorizationRequest(const JsonBody& body, const HttpRequest& request) const;
    // The code answer, or the two-factor challenge when the account asks for a second step.
    HttpResponse finishSignIn(const Account& account, const AuthorizationRequest& authorization);
    void sendVerificationCode(const Account& account);

    Database& database;
    AccountStore& accounts;
    EmailCodes& codes;
    CodeAttemptLimiter& codeLimiter;
    Mailbox& mailbox;
    SignInLimiter& limiter;
    TwoFactor& twoFactor;
    OAuthService& oauth;
    const Clock& clock;
};

} // namespace qh::server
