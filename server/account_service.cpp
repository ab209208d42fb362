/*
 * Serves the account endpoints: registration, email verification, code resend, password reset and
 * sign-in with or without two-factor. Each handler parses the JSON body and validates every field
 * first, then makes its store changes inside a Transaction. Verification and both sign-in routes
 * check the client, redirect URI, scope and PKCE challenge with readAuthorizationRequest and
 * finish in finishSignIn. finishSignIn returns either an OAuth authorization code or, for
 * two-factor accounts, a challenge that loginTwoFactor later redeems for the code. Failure paths
 * call commit before throwing, so failure counters and consumed codes are written even though the
 * request fails.
 */
#include "server/account_service.h"

#include "server/account_store.h"
#include "server/clock.h"
#include "server/code_attempt_limiter.h"
#include "server/database.h"
#include "server/email_codes.h"
#include "server/http_error.h"
#include "server/json_body.h"
#include "server/mailbox.h"
#include "server/oauth_client.h"
#include "server/oauth_service.h"
#include "server/password_hasher.h"
#include "server/router.h"
#include "server/server_time.h"
#include "server/sign_in_limiter.h"
#include "server/transaction.h"
#include "server/two_factor.h"

#include <QRegularExpression>

namespace qh::server {

namespace {

using Json = vault::OrderedJson;

// Lengths are counted in QString UTF-16 code units, not bytes. The error texts in readPassword
// repeat 8 and 1024 literally and must be changed along with these constants.
constexpr qsizetype minPasswordLength = 8;
constexpr qsizetype maxPasswordLength = 1024;
constexpr qsizetype maxNameLength = 100;

// JSON strings arrive as UTF-8 std::string, and fromStdString decodes them as UTF-8.
QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

bool isPlausibleEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s.]+(\\.[^@\\s.]+)+$"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

// The length is checked in characters but the result is UTF-8 bytes, so 8 non-ASCII characters
// pass and yield more than 8 bytes.
QByteArray readPassword(const JsonBody& body, const char* key)
{
    const QString password = text(body.requireString(key, true));
    if (password.size() < minPasswordLength) {
        throw invalidField(key, "Use at least 8 characters for the password.");
    }
    if (password.size() > maxPasswordLength) {
        throw invalidField(key, "Use at most 1024 characters for the password.");
    }
    return password.toUtf8();
}

// The length limit applies after trimming. A missing optional name becomes an empty string, and an
// all-space required name is rejected as empty.
QString readName(const JsonBody& body, const char* key, bool required)
{
    const QString name = required ? text(body.requireString(key)).trimmed()
                                  : text(body.optionalString(key).value_or(std::string())).trimmed();
    if (required && name.isEmpty()) {
        throw invalidField(key, std::string(key) + " must not be empty.");
    }
    if (name.size() > maxNameLength) {
        throw invalidField(key, std::string(key) + " is too long.");
    }
    return name;
}

// Rounds the remaining milliseconds up to whole seconds, with a minimum of 1. 1500 ms left gives
// (1500+999)/1000 = 2, and an until already past gives 1. When withMessage is false the error
// carries an empty message. The same seconds value goes into the body's retryAfter and the
// Retry-After header.
HttpResponse retryLater(const std::string& code, std::int64_t until, std::int64_t now, bool withMessage)
{
    const std::int64_t seconds = std::max<std::int64_t>(1, (until - now + 999) / 1000);
    HttpError error(429, code, withMessage ? "Too many attempts. Try again later." : std::string(),
                    {{"until", formatTime(until)}, {"retryAfter", seconds}});
    HttpResponse response = error.response();
    response.headers.emplaceBack("Retry-After", QByteArray::number(seconds));
    return response;
}

} // namespace

// Holds references only, so every collaborator must outlive the service.
AccountService::AccountService(Database& database, AccountStore& accounts, EmailCodes& codes,
                               CodeAttemptLimiter& codeLimiter, Mailbox& mailbox, SignInLimiter& limiter,
                               TwoFactor& twoFactor, OAuthService& oauth, const Clock& clock)
    : database(database)
    , accounts(accounts)
    , codes(codes)
    , codeLimiter(codeLimiter)
    , mailbox(mailbox)
    , limiter(limiter)
    , twoFactor(twoFactor)
    , oauth(oauth)
    , clock(clock)
{}

// Every route is a POST under base. Each registered lambda captures this, so the service must
// outlive the router's use of the handlers.
void AccountService::registerRoutes(Router& router)
{
    const QString base = QStringLiteral("/account/api/v1/auth/");
    const auto route = [&](const char* name, HttpResponse (AccountService::*handler)(const HttpRequest&)) {
        router.add("POST", base + QLatin1String(name), [this, handler](const HttpRequest& request, const RouteParams&) {
            return (this->*handler)(request);
        });
    };
    route("register", &AccountService::registerAccount);
    route("verify-email", &AccountService::verifyEmail);
    route("resend-code", &AccountService::resendCode);
    route("forgot-password", &AccountService::forgotPassword);
    route("reset-password", &AccountService::resetPassword);
    route("login", &AccountService::login);
    route("login/two-factor", &AccountService::loginTwoFactor);
}

// The X-Client-Id header is optional, but when present it must match the body's clientId. The
// scope is whitespace-normalised. An empty scope is allowed, and every listed scope must be
// supported. The 43-character pattern is the unpadded Base64url length of a 32-byte SHA-256
// digest. codeChallengeMethod is checked here but not returned.
AccountService::AuthorizationRequest AccountService::readAuthorizationRequest(const JsonBody& body,
                                                                              const HttpRequest& request) const
{
    AuthorizationRequest authorization;
    authorization.clientId = text(body.requireString("clientId"));
    const QByteArray headerClient = request.header("X-Client-Id");
    if (authorization.clientId != OAuthClient::clientId() ||
        (!headerClient.isEmpty() && QString::fromUtf8(headerClient) != authorization.clientId)) {
        throw HttpError(400, "invalid_client", "This app is not allowed to sign in.");
    }
    authorization.redirectUri = text(body.requireString("redirectUri"));
    if (authorization.redirectUri != OAuthClient::redirectUri()) {
        throw HttpError(400, "invalid_redirect_uri", "The redirect URI is not registered for this app.");
    }
    authorization.scope = text(body.optionalString("scope").value_or(std::string())).simplified();
    for (const QString& scope : authorization.scope.split(u' ', Qt::SkipEmptyParts)) {
        if (!OAuthClient::scopes().contains(scope)) {
            throw HttpError(400, "invalid_scope", "The scope " + scope.toStdString() + " is not supported.");
        }
    }
    if (body.requireString("codeChallengeMethod") != "S256") {
        throw invalidField("codeChallengeMethod", "Only S256 code challenges are accepted.");
    }
    static const QRegularExpression challengePattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    authorization.codeChallenge = text(body.requireString("codeChallenge"));
    if (!challengePattern.match(authorization.codeChallenge).hasMatch()) {
        throw invalidField("codeChallenge", "codeChallenge must be a Base64url SHA-256 digest.");
    }
    return authorization;
}

// A locked two-factor account gets a 429 without a message and no new challenge. The challenge
// stores the client, redirect URI and scope but not codeChallenge, so loginTwoFactor reads the
// PKCE challenge from its own request body.
HttpResponse AccountService::finishSignIn(const Account& account, const AuthorizationRequest& authorization)
{
    if (account.twoFactorEnabled()) {
        if (account.twoFactorLockedUntil > clock.nowMs()) {
            return retryLater("two_factor_locked", account.twoFactorLockedUntil, clock.nowMs(), false);
        }
        const QByteArray challenge = twoFactor.createChallenge(account.id, authorization.clientId,
                                                               authorization.redirectUri, authorization.scope);
        return HttpError(401, "two_factor_required", "Enter the code from your authenticator app.",
                         {{"challenge", challenge.toStdString()}})
            .response();
    }
    const QByteArray code = oauth.issueAuthorizationCode(account.id, authorization.clientId, authorization.redirectUri,
                                                         authorization.scope, authorization.codeChallenge);
    return jsonResponse(200, {{"code", code.toStdString()}});
}

// The code is also passed as the last argument of send, separately from the message text.
void AccountService::sendVerificationCode(const Account& account)
{
    const QString code = codes.issueVerification(account.id);
    mailbox.send(
        account.email, QStringLiteral("verify-email"), QStringLiteral("Your Tarnwick verification code"),
        QStringLiteral("Hi %1, your verification code is %2. It expires in 15 minutes.").arg(account.firstName, code),
        code);
}

// All validation, the duplicate check and the password hash happen before the transaction opens.
// Only creation and mailing run inside it.
HttpResponse AccountService::registerAccount(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    const QString email = AccountStore::normalizeEmail(text(body.requireString("email")));
    if (!isPlausibleEmail(email)) {
        throw invalidField("email", "Enter a valid email address.");
    }
    const QByteArray password = readPassword(body, "password");
    const QString firstName = readName(body, "firstName", true);
    const QString lastName = readName(body, "lastName", false);
    if (accounts.findByEmail(email)) {
        throw HttpError(409, "email_taken", "An account with this email already exists.");
    }
    const QString passwordHash = PasswordHasher::hash(password);

    Transaction transaction(database);
    const Account account = accounts.create(email, passwordHash, firstName, lastName, clock.nowMs());
    // Mailing happens before commit, so an exception from send skips the commit of the new
    // account.
    sendVerificationCode(account);
    transaction.commit();
    return jsonResponse(201, {{"email", email.toStdString()}, {"emailVerificationRequired", true}});
}

// The order is: client and PKCE check, 404 for an unknown email, 409 if already verified, the
// pause check, then the code itself.
HttpResponse AccountService::verifyEmail(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    const AuthorizationRequest authorization = readAuthorizationRequest(body, request);
    const QString email = text(body.requireString("email"));
    const QString code = text(body.requireString("code"));

    Transaction transaction(database);
    const auto account = accounts.findByEmail(email);
    if (!account) {
        throw HttpError(404, "user_not_found", "There is no account for this email.");
    }
    if (account->emailVerified) {
        throw HttpError(409, "already_verified", "This email is already verified. Sign in instead.");
    }
    // Checked before the code, so that once paused even the right code tells nothing.
    if (const auto until = codeLimiter.pausedUntil(account->id, request.clientAddress)) {
        return retryLater("too_many_attempts", *until, clock.nowMs(), false);
    }
    switch (codes.checkVerification(account->id, code)) {
    case EmailCodes::Check::Valid:
        break;
    // A wrong code counts against the account and client address pair, which feeds pausedUntil
    // above.
    case EmailCodes::Check::Wrong:
        codeLimiter.recordFailure(account->id, request.clientAddress);
        transaction.commit();
        throw HttpError(400, "invalid_code", "That code isn't right.", {{"codeExpired", false}});
    // Expired and missing codes both report codeExpired true and record no limiter failure.
    case EmailCodes::Check::Expired:
    case EmailCodes::Check::Missing:
        transaction.commit();
        throw HttpError(400, "code_expired", "That code has expired.", {{"codeExpired", true}});
    }
    accounts.setEmailVerified(account->id);
    // The found account is a snapshot from before setEmailVerified, so the copy is marked verified
    // for finishSignIn.
    Account verified = *account;
    verified.emailVerified = true;
    HttpResponse response = finishSignIn(verified, authorization);
    transaction.commit();
    return response;
}

// Issues a new code only for an existing, unverified account and only once resendIntervalMs has
// passed since the last issue. A code issued at t and re-requested at t + resendIntervalMs - 1
// gets a 429 until t + resendIntervalMs.
HttpResponse AccountService::resendCode(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    const QString email = text(body.requireString("email"));
    Transaction transaction(database);
    // The same answer whether or not the address has an account, so it cannot be probed.
    const auto account = accounts.findByEmail(email);
    if (account && !account->emailVerified) {
        const auto issuedAt = codes.verificationIssuedAt(account->id);
        const std::int64_t now = clock.nowMs();
        if (issuedAt && *issuedAt + resendIntervalMs > now) {
            return retryLater("too_many_requests", *issuedAt + resendIntervalMs, now, true);
        }
        sendVerificationCode(*account);
    }
    transaction.commit();
    return jsonResponse(200, Json::object());
}

// Always answers 200 with an empty object. Only an existing account gets a reset token by mail.
HttpResponse AccountService::forgotPassword(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    const QString email = text(body.requireString("email"));
    Transaction transaction(database);
    if (const auto account = accounts.findByEmail(email)) {
        const QByteArray token = codes.issueReset(account->id);
        mailbox.send(account->email, QStringLiteral("password-reset"), QStringLiteral("Reset your Tarnwick password"),
                     QStringLiteral("Someone asked to reset the password of this account. If it was you, send this "
                                    "token with your new password to /account/api/v1/auth/reset-password within "
                                    "one hour: %1")
                         .arg(QString::fromLatin1(token)),
                     QString::fromLatin1(token));
    }
    transaction.commit();
    return jsonResponse(200, Json::object());
}

HttpResponse AccountService::resetPassword(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    // Hashing the new password before opening the transaction keeps the slow hash out of it.
    const QByteArray token = body.requireString("token").c_str();
    const QByteArray password = readPassword(body, "password");
    const QString passwordHash = PasswordHasher::hash(password);

    Transaction transaction(database);
    // consumeReset yields the account id for a usable token. The commit on failure keeps whatever
    // consumeReset wrote.
    const auto accountId = codes.consumeReset(token);
    if (!accountId) {
        transaction.commit();
        throw HttpError(400, "invalid_token", "This reset link is invalid or has expired.");
    }
    accounts.setPasswordHash(*accountId, passwordHash);
    // A new password ends every session signed in with the old one.
    database.run(QStringLiteral("DELETE FROM access_tokens WHERE account_id = ?"), {*accountId});
    database.run(QStringLiteral("DELETE FROM refresh_tokens WHERE account_id = ?"), {*accountId});
    // Clearing the sign-in limiter lets the owner sign in at once with the new password after
    // earlier failed attempts.
    if (const auto account = accounts.findById(*accountId)) {
        limiter.clear(account->email);
    }
    transaction.commit();
    return jsonResponse(200, Json::object());
}

// The limiter is keyed on the email exactly as sent and is checked before the account lookup, so a
// paused address gets a 429 whether or not it exists.
HttpResponse AccountService::login(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    const AuthorizationRequest authorization = readAuthorizationRequest(body, request);
    const QString email = text(body.requireString("email"));
    const QByteArray password = text(body.requireString("password", true)).toUtf8();

    const std::int64_t now = clock.nowMs();
    if (const auto until = limiter.pausedUntil(email)) {
        return retryLater("too_many_attempts", *until, now, false);
    }
    const auto account = accounts.findByEmail(email);
    // For an unknown email the comma expression runs verifyNothing and then yields false, so a
    // missing account takes the same path as a wrong password.
    const bool passwordMatches = account ? PasswordHasher::verify(account->passwordHash, password)
                                         : (PasswordHasher::verifyNothing(password), false);

    Transaction transaction(database);
    if (!passwordMatches) {
        limiter.recordFailure(email);
        transaction.commit();
        throw HttpError(401, "invalid_credentials", "Incorrect email or password.");
    }
    // The limiter is cleared on any correct password, even when the erased or unverified checks
    // below then refuse the sign-in.
    limiter.clear(email);
    if (account->status == QStringLiteral("erased")) {
        transaction.commit();
        throw HttpError(403, "account_erased", "This account has been erased.");
    }
    if (!account->emailVerified) {
        transaction.commit();
        throw HttpError(403, "email_not_verified", "Verify your email to finish setting up your account.");
    }
    HttpResponse response = finishSignIn(*account, authorization);
    transaction.commit();
    return response;
}

// The PKCE challenge is validated again here because the stored two-factor challenge does not hold
// it.
HttpResponse AccountService::loginTwoFactor(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    const QByteArray challengeToken = body.requireString("challenge").c_str();
    const QString code = text(body.requireString("code")).trimmed();
    if (body.requireString("codeChallengeMethod") != "S256") {
        throw invalidField("codeChallengeMethod", "Only S256 code challenges are accepted.");
    }
    static const QRegularExpression challengePattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const QString codeChallenge = text(body.requireString("codeChallenge"));
    if (!challengePattern.match(codeChallenge).hasMatch()) {
        throw invalidField("codeChallenge", "codeChallenge must be a Base64url SHA-256 digest.");
    }

    Transaction transaction(database);
    const auto challenge = twoFactor.findChallenge(challengeToken);
    const auto account = challenge ? accounts.findById(challenge->accountId) : std::nullopt;
    // An unknown or expired challenge, or a vanished account, fails without a commit.
    if (!challenge || !account) {
        throw HttpError(400, "challenge_expired", "The sign-in took too long. Sign in again.");
    }
    const std::int64_t now = clock.nowMs();
    if (account->twoFactorLockedUntil > now) {
        return retryLater("two_factor_locked", account->twoFactorLockedUntil, now, false);
    }
    // Failures are counted on the account row. When the count reaches TwoFactor::maxFailures, the
    // counter goes back to 0 and the account is locked until now + lockMs, and that lock is
    // reported as a 429.
    if (!twoFactor.verifyCode(*account, code)) {
        const int failures = account->twoFactorFailures + 1;
        if (failures >= TwoFactor::maxFailures) {
            accounts.setTwoFactorFailures(account->id, 0, now + TwoFactor::lockMs);
            transaction.commit();
            return retryLater("two_factor_locked", now + TwoFactor::lockMs, now, false);
        }
        accounts.setTwoFactorFailures(account->id, failures, 0);
        transaction.commit();
        throw HttpError(401, "invalid_two_factor_code", "That code isn't right.");
    }
    // On success both counters are reset and the challenge is consumed, so the same challenge
    // cannot be redeemed twice. The code uses the client, redirect URI and scope stored with the
    // challenge and the codeChallenge from this request.
    accounts.setTwoFactorFailures(account->id, 0, 0);
    twoFactor.consumeChallenge(challengeToken);
    const QByteArray authorizationCode = oauth.issueAuthorizationCode(
        account->id, challenge->clientId, challenge->redirectUri, challenge->scope, codeChallenge);
    transaction.commit();
    return jsonResponse(200, {{"code", authorizationCode.toStdString()}});
}

} // namespace qh::server
