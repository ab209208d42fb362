#include "server/oauth_service.h"

#include "crypto/random.h"
#include "server/account_store.h"
#include "server/clock.h"
#include "server/database.h"
#include "server/http_error.h"
#include "server/oauth_client.h"
#include "server/router.h"
#include "server/secret_token.h"
#include "server/transaction.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>

#include <array>

namespace qh::server {

namespace {

using Json = vault::OrderedJson;

HttpError oauthError(int status, const std::string& code, const std::string& description)
{
    return HttpError(status, code, description, {{"error_description", description}});
}

// application/x-www-form-urlencoded, where "+" is a space. A repeated parameter is refused,
// as OAuth requires.
QUrlQuery parseForm(const HttpRequest& request)
{
    const QByteArray type = request.header("Content-Type").split(';').first().trimmed().toLower();
    if (type != "application/x-www-form-urlencoded") {
        throw oauthError(400, "invalid_request", "The token request must be form-encoded.");
    }
    QByteArray body = request.body;
    body.replace('+', "%20");
    const QUrlQuery form(QString::fromUtf8(body));
    for (const auto& [key, value] : form.queryItems()) {
        if (form.allQueryItemValues(key).size() > 1) {
            throw oauthError(400, "invalid_request", "A parameter is repeated.");
        }
    }
    return form;
}

QString formValue(const QUrlQuery& form, const char* key)
{
    return form.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

bool isValidVerifier(const QString& verifier)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    return pattern.match(verifier).hasMatch();
}

QByteArray challengeFor(const QString& verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

QByteArray base64UrlJson(const Json& value)
{
    return base64Url(QByteArray::fromStdString(vault::dumpJson(value)));
}

} // namespace

OAuthService::OAuthService(Database& database, AccountStore& accounts, const Clock& clock,
                           std::int64_t accessLifetimeMs)
    : database(database)
    , accounts(accounts)
    , clock(clock)
    , accessLifetimeMs(accessLifetimeMs)
{
    // One key per database, so id tokens keep verifying across restarts.
    QSqlQuery& query = database.run(QStringLiteral("SELECT value FROM server_keys WHERE name = 'id-token'"));
    if (query.next()) {
        signingKey = query.value(0).toByteArray();
        query.finish();
    } else {
        std::array<unsigned char, 32> key{};
        crypto::randomBytes(key);
        signingKey = QByteArray(reinterpret_cast<const char*>(key.data()), key.size());
        database.run(QStringLiteral("INSERT INTO server_keys (name, value) VALUES ('id-token', ?)"), {signingKey});
    }
}

void OAuthService::registerRoutes(Router& router)
{
    router.add("POST", QStringLiteral("/account/connect/token"),
               [this](const HttpRequest& request, const RouteParams&) { return token(request); });
}

QByteArray OAuthService::issueAuthorizationCode(const QString& accountId, const QString& clientId,
                                                const QString& redirectUri, const QString& scope,
                                                const QString& codeChallenge)
{
    const QByteArray code = newSecretToken();
    const std::int64_t now = clock.nowMs();
    database.run(QStringLiteral("DELETE FROM authorization_codes WHERE expires_at <= ?"),
                 {QVariant::fromValue<qint64>(now)});
    database.run(QStringLiteral("INSERT INTO authorization_codes"
                                " (digest, account_id, client_id, redirect_uri, scope, code_challenge, expires_at)"
                                " VALUES (?, ?, ?, ?, ?, ?, ?)"),
                 {secretDigest(code), accountId, clientId, redirectUri, scope, codeChallenge,
                  QVariant::fromValue<qint64>(now + codeLifetimeMs)});
    return code;
}

std::optional<QString> OAuthService::authenticate(const HttpRequest& request)
{
    const QByteArray authorization = request.header("Authorization").trimmed();
    const qsizetype space = authorization.indexOf(' ');
    if (space < 0 || authorization.left(space).compare("Bearer", Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const QByteArray token = authorization.mid(space + 1).trimmed();
    if (token.isEmpty()) {
        return std::nullopt;
    }
    QSqlQuery& query = database.run(QStringLiteral("SELECT account_id, expires_at FROM access_tokens WHERE digest = ?"),
                                    {secretDigest(token)});
    if (!query.next()) {
        return std::nullopt;
    }
    const QString accountId = query.value(0).toString();
    const std::int64_t expiresAt = query.value(1).toLongLong();
    query.finish();
    if (expiresAt <= clock.nowMs()) {
        return std::nullopt;
    }
    return accountId;
}

void OAuthService::expireAccessTokens(const QString& accountId)
{
    database.run(QStringLiteral("UPDATE access_tokens SET expires_at = ? WHERE account_id = ?"),
                 {QVariant::fromValue<qint64>(clock.nowMs()), accountId});
}

HttpResponse OAuthService::token(const HttpRequest& request)
{
    const QUrlQuery form = parseForm(request);
    const QString grantType = formValue(form, "grant_type");
    const QString clientId = formValue(form, "client_id");
    if (clientId.isEmpty()) {
        throw oauthError(400, "invalid_request", "client_id is required.");
    }
    if (clientId != OAuthClient::clientId()) {
        throw oauthError(400, "invalid_client", "The client is not known.");
    }
    if (grantType == QStringLiteral("authorization_code")) {
        return authorizationCodeGrant(clientId, formValue(form, "code"), formValue(form, "redirect_uri"),
                                      formValue(form, "code_verifier"));
    }
    if (grantType == QStringLiteral("refresh_token")) {
        return refreshGrant(clientId, formValue(form, "refresh_token"));
    }
    if (grantType.isEmpty()) {
        throw oauthError(400, "invalid_request", "grant_type is required.");
    }
    throw oauthError(400, "unsupported_grant_type", "This grant type is not supported.");
}

HttpResponse OAuthService::authorizationCodeGrant(const QString& clientId, const QString& code,
                                                  const QString& redirectUri, const QString& verifier)
{
    if (code.isEmpty() || redirectUri.isEmpty() || verifier.isEmpty()) {
        throw oauthError(400, "invalid_request", "code, redirect_uri and code_verifier are required.");
    }
    Transaction transaction(database);
    const QString digest = secretDigest(code.toUtf8());
    QSqlQuery& query = database.run(QStringLiteral("SELECT account_id, client_id, redirect_uri, scope, code_challenge,"
                                                   " expires_at FROM authorization_codes WHERE digest = ?"),
                                    {digest});
    if (!query.next()) {
        throw oauthError(400, "invalid_grant", "The authorization code is unknown or was used already.");
    }
    const QString accountId = query.value(0).toString();
    const QString boundClient = query.value(1).toString();
    const QString boundRedirect = query.value(2).toString();
    const QString scope = query.value(3).toString();
    const QByteArray challenge = query.value(4).toString().toLatin1();
    const std::int64_t expiresAt = query.value(5).toLongLong();
    query.finish();

    // Single use whatever the outcome: a code that met a wrong verifier may be in the wrong hands.
    database.run(QStringLiteral("DELETE FROM authorization_codes WHERE digest = ?"), {digest});
    transaction.commit();

    if (expiresAt <= clock.nowMs()) {
        throw oauthError(400, "invalid_grant", "The authorization code has expired.");
    }
    if (boundClient != clientId || boundRedirect != redirectUri) {
        throw oauthError(400, "invalid_grant", "The authorization code was issued for another client or redirect.");
    }
    if (!isValidVerifier(verifier) || !secretsEqual(challengeFor(verifier), challenge)) {
        throw oauthError(400, "invalid_grant", "The code verifier does not match the code challenge.");
    }
    const auto account = accounts.findById(accountId);
    if (!account) {
        throw oauthError(400, "invalid_grant", "The account no longer exists.");
    }
    return issueTokens(*account, clientId, scope, QUuid::createUuid().toString(QUuid::WithoutBraces));
}

HttpResponse OAuthService::refreshGrant(const QString& clientId, const QString& refreshToken)
{
    if (refreshToken.isEmpty()) {
        throw oauthError(400, "invalid_request", "refresh_token is required.");
    }
    Transaction transaction(database);
    const QString digest = secretDigest(refreshToken.toUtf8());
    QSqlQuery& query = database.run(QStringLiteral("SELECT account_id, client_id, scope, expires_at, family_id, used_at"
                                                   " FROM refresh_tokens WHERE digest = ?"),
                                    {digest});
    if (!query.next()) {
        throw oauthError(400, "invalid_grant", "The refresh token is unknown or was replaced.");
    }
    const QString accountId = query.value(0).toString();
    const QString boundClient = query.value(1).toString();
    const QString scope = query.value(2).toString();
    const std::int64_t expiresAt = query.value(3).toLongLong();
    const QString familyId = query.value(4).toString();
    const bool used = !query.value(5).isNull();
    query.finish();
    if (boundClient != clientId) {
        throw oauthError(400, "invalid_grant", "The refresh token was issued to another client.");
    }
    const std::int64_t now = clock.nowMs();
    if (used) {
        // Two parties hold this sign-in's tokens, and the server cannot tell which one is the
        // thief: both lose everything rotated from it.
        endFamily(familyId);
        transaction.commit();
        throw oauthError(400, "invalid_grant", "The refresh token is unknown or was replaced.");
    }
    if (expiresAt <= now) {
        database.run(QStringLiteral("DELETE FROM refresh_tokens WHERE digest = ?"), {digest});
        transaction.commit();
        throw oauthError(400, "invalid_grant", "The refresh token has expired.");
    }
    database.run(QStringLiteral("UPDATE refresh_tokens SET used_at = ? WHERE digest = ?"),
                 {QVariant::fromValue<qint64>(now), digest});
    const auto account = accounts.findById(accountId);
    if (!account || account->status == QStringLiteral("erased")) {
        transaction.commit();
        throw oauthError(400, "invalid_grant", "The account can no longer sign in.");
    }
    HttpResponse response = issueTokens(*account, clientId, scope, familyId);
    transaction.commit();
    return response;
}

void OAuthService::endFamily(const QString& familyId)
{
    database.run(QStringLiteral("DELETE FROM refresh_tokens WHERE family_id = ?"), {familyId});
    database.run(QStringLiteral("DELETE FROM access_tokens WHERE family_id = ?"), {familyId});
}

HttpResponse OAuthService::issueTokens(const Account& account, const QString& clientId, const QString& scope,
                                       const QString& familyId)
{
    const std::int64_t now = clock.nowMs();
    const QByteArray accessToken = newSecretToken();
    Transaction transaction(database);
    database.run(QStringLiteral("DELETE FROM access_tokens WHERE account_id = ? AND expires_at <= ?"),
                 {account.id, QVariant::fromValue<qint64>(now)});
    database.run(QStringLiteral("DELETE FROM refresh_tokens WHERE account_id = ? AND expires_at <= ?"),
                 {account.id, QVariant::fromValue<qint64>(now)});
    database.run(
        QStringLiteral("INSERT INTO access_tokens (digest, account_id, expires_at, family_id) VALUES (?, ?, ?, ?)"),
        {secretDigest(accessToken), account.id, QVariant::fromValue<qint64>(now + accessLifetimeMs), familyId});

    Json body = Json::object();
    body["access_token"] = accessToken.toStdString();
    body["token_type"] = "Bearer";
    body["expires_in"] = accessLifetimeMs / 1000;
    const QStringList scopes = scope.split(u' ', Qt::SkipEmptyParts);
    if (scopes.contains(QStringLiteral("offline_access"))) {
        const QByteArray refreshToken = newSecretToken();
        database.run(QStringLiteral("INSERT INTO refresh_tokens"
                                    " (digest, account_id, client_id, scope, expires_at, family_id)"
                                    " VALUES (?, ?, ?, ?, ?, ?)"),
                     {secretDigest(refreshToken), account.id, clientId, scope,
                      QVariant::fromValue<qint64>(now + refreshLifetimeMs), familyId});
        body["refresh_token"] = refreshToken.toStdString();
    }
    if (scopes.contains(QStringLiteral("openid"))) {
        body["id_token"] = idToken(account, clientId, now).toStdString();
    }
    body["scope"] = scope.toStdString();
    transaction.commit();

    HttpResponse response = jsonResponse(200, body);
    response.headers.emplaceBack("Cache-Control", "no-store");
    return response;
}

QByteArray OAuthService::idToken(const Account& account, const QString& clientId, std::int64_t now)
{
    const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    Json claims = Json::object();
    claims["iss"] = "tarnwick-server";
    claims["sub"] = account.id.toStdString();
    claims["aud"] = clientId.toStdString();
    claims["iat"] = now / 1000;
    claims["exp"] = (now + accessLifetimeMs) / 1000;
    claims["email"] = account.email.toStdString();
    claims["email_verified"] = account.emailVerified;
    claims["name"] = account.displayName().toStdString();
    claims["given_name"] = account.firstName.toStdString();
    if (!account.lastName.isEmpty()) {
        claims["family_name"] = account.lastName.toStdString();
    }
    const QByteArray signingInput = base64UrlJson(header) + '.' + base64UrlJson(claims);
    const QByteArray signature = QMessageAuthenticationCode::hash(signingInput, signingKey, QCryptographicHash::Sha256);
    return signingInput + '.' + base64Url(signature);
}

} // namespace qh::server
