#include "support/server_accounts.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrl>

namespace qh::test::server_accounts {

namespace {

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::string text(const QString& value)
{
    return value.toStdString();
}

} // namespace

Pkce Pkce::create()
{
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    Pkce pkce;
    pkce.verifier = base64Url(random);
    pkce.challenge = base64Url(QCryptographicHash::hash(pkce.verifier, QCryptographicHash::Sha256));
    return pkce;
}

QString latestCode(BlockingHttp& http, const QString& email, const QString& kind)
{
    const HttpReply reply =
        http.get(QStringLiteral("/_control/mailbox?email=") + QString::fromLatin1(QUrl::toPercentEncoding(email)));
    const vault::OrderedJson body = reply.json();
    if (!body.is_object() || !body.contains("messages")) {
        return {};
    }
    QString code;
    for (const auto& message : body["messages"]) {
        if (message["kind"] == text(kind) && message["code"].is_string()) {
            code = QString::fromStdString(message["code"].get<std::string>());
        }
    }
    return code;
}

HttpReply registerAccount(BlockingHttp& http, const QString& email, const QString& password)
{
    return http.post(
        QStringLiteral("/account/api/v1/auth/register"),
        {{"email", text(email)}, {"password", text(password)}, {"firstName", "Robin"}, {"lastName", "Ash"}});
}

namespace {

// The sign-in requests that answer with an authorization code share their client fields.
HttpReply codeRequest(BlockingHttp& http, const QString& name, const Pkce& pkce, const QString& email,
                      const char* secretKey, const QString& secret)
{
    return http.post(QStringLiteral("/account/api/v1/auth/") + name,
                     {{"clientId", text(clientId)},
                      {"redirectUri", text(redirectUri)},
                      {"scope", text(scope)},
                      {"codeChallenge", pkce.challenge.toStdString()},
                      {"codeChallengeMethod", "S256"},
                      {"email", text(email)},
                      {secretKey, text(secret)}},
                     {{"X-Client-Id", clientId.toUtf8()}});
}

} // namespace

HttpReply verifyEmail(BlockingHttp& http, const QString& email, const QString& code, const Pkce& pkce)
{
    return codeRequest(http, QStringLiteral("verify-email"), pkce, email, "code", code);
}

HttpReply login(BlockingHttp& http, const QString& email, const QString& password, const Pkce& pkce)
{
    return codeRequest(http, QStringLiteral("login"), pkce, email, "password", password);
}

HttpReply exchangeCode(BlockingHttp& http, const QByteArray& code, const QByteArray& verifier, const QString& redirect,
                       const QString& client)
{
    return http.postForm(QStringLiteral("/account/connect/token"), {{"grant_type", "authorization_code"},
                                                                    {"client_id", client},
                                                                    {"code", QString::fromLatin1(code)},
                                                                    {"redirect_uri", redirect},
                                                                    {"code_verifier", QString::fromLatin1(verifier)}});
}

HttpReply refresh(BlockingHttp& http, const QByteArray& refreshToken)
{
    return http.postForm(QStringLiteral("/account/connect/token"),
                         {{"grant_type", "refresh_token"},
                          {"client_id", clientId},
                          {"refresh_token", QString::fromLatin1(refreshToken)}});
}

Tokens tokensOf(const HttpReply& reply)
{
    const vault::OrderedJson body = reply.json();
    Tokens tokens;
    if (reply.status != 200 || !body.is_object()) {
        return tokens;
    }
    const auto read = [&](const char* key) {
        return body.contains(key) && body[key].is_string() ? QByteArray::fromStdString(body[key].get<std::string>())
                                                           : QByteArray();
    };
    tokens.access = read("access_token");
    tokens.refresh = read("refresh_token");
    tokens.id = read("id_token");
    return tokens;
}

Tokens signUp(BlockingHttp& http, const QString& email, const QString& password)
{
    if (registerAccount(http, email, password).status != 201) {
        return {};
    }
    const Pkce pkce = Pkce::create();
    const HttpReply verified = verifyEmail(http, email, latestCode(http, email), pkce);
    const vault::OrderedJson body = verified.json();
    if (verified.status != 200 || !body.is_object() || !body["code"].is_string()) {
        return {};
    }
    return tokensOf(exchangeCode(http, QByteArray::fromStdString(body["code"].get<std::string>()), pkce.verifier));
}

namespace {

QByteArray sessionOf(const HttpReply& reply)
{
    const vault::OrderedJson body = reply.json();
    if ((reply.status != 200 && reply.status != 201) || !body.is_object() || !body["vaultSession"].is_string()) {
        return {};
    }
    return QByteArray::fromStdString(body["vaultSession"].get<std::string>());
}

} // namespace

QByteArray createVault(BlockingHttp& http, const QByteArray& authHash)
{
    return sessionOf(http.post(QStringLiteral("/api/vault/init"), vaultInitBody(authHash)));
}

QByteArray unlockVault(BlockingHttp& http, const QByteArray& authHash)
{
    return sessionOf(
        http.post(QStringLiteral("/api/vault/unlock"), {{"authHashBase64", authHashBase64(authHash).toStdString()}}));
}

QByteArray authHashBase64(const QByteArray& authHash)
{
    return QCryptographicHash::hash(authHash, QCryptographicHash::Sha256).toBase64();
}

vault::OrderedJson vaultInitBody(const QByteArray& authHash)
{
    const auto base64 = [](const char* bytes) { return QByteArray(bytes).toBase64().toStdString(); };
    vault::OrderedJson body = vault::OrderedJson::object();
    body["kdfAlgorithm"] = "argon2id";
    body["kdfIterations"] = 3;
    body["kdfMemoryKiB"] = 65536;
    body["kdfParallelism"] = 4;
    body["kdfSaltBase64"] = base64("sixteen byte salt");
    body["authHashBase64"] = authHashBase64(authHash).toStdString();
    body["wrappedVaultKeyBase64"] = base64("wrapped vault key with its tag");
    body["wrappedVaultKeyNonceBase64"] = base64("twenty-four byte nonce!!");
    body["publicKeyBase64"] = base64("thirty-two byte public key here!");
    body["wrappedPrivateKeyBase64"] = base64("wrapped private key with its tag");
    body["wrappedPrivateKeyNonceBase64"] = base64("another 24 byte nonce!!!");
    return body;
}

} // namespace qh::test::server_accounts
