#include "server/vault_service.h"

#include "crypto/base64.h"
#include "crypto/blake2b.h"
#include "crypto/random.h"
#include "server/api_access.h"
#include "server/clock.h"
#include "server/database.h"
#include "server/http_error.h"
#include "server/json_body.h"
#include "server/router.h"
#include "server/secret_token.h"
#include "server/server_time.h"
#include "server/transaction.h"
#include "server/vault_sessions.h"

#include <QUuid>

#include <array>
#include <limits>

namespace qh::server {

namespace {

using Json = vault::OrderedJson;

constexpr std::int64_t maxInt32 = std::numeric_limits<std::int32_t>::max();

QByteArray authHashDigest(const std::string& authHashBase64, const QByteArray& key)
{
    const crypto::Bytes authHash = crypto::base64Decode(authHashBase64);
    const crypto::Bytes digest = crypto::blake2b(
        authHash, crypto::ByteSpan(reinterpret_cast<const unsigned char*>(key.constData()), key.size()), 32);
    return QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size()));
}

std::string text(const QVariant& value)
{
    return value.toString().toStdString();
}

} // namespace

VaultService::VaultService(Database& database, ApiAccess& access, VaultSessions& sessions, const Clock& clock)
    : database(database)
    , access(access)
    , sessions(sessions)
    , clock(clock)
{}

void VaultService::registerRoutes(Router& router)
{
    const auto route = [&](const char* method, const char* path,
                           HttpResponse (VaultService::*handler)(const HttpRequest&)) {
        router.add(method, QString::fromLatin1(path), [this, handler](const HttpRequest& request, const RouteParams&) {
            return (this->*handler)(request);
        });
    };
    route("GET", "/api/me", &VaultService::me);
    route("GET", "/api/me/status", &VaultService::status);
    route("GET", "/api/vault/state", &VaultService::state);
    route("POST", "/api/vault/init", &VaultService::init);
    route("POST", "/api/vault/unlock", &VaultService::unlock);
}

std::int64_t VaultService::unlockPausedUntil(const Account& account)
{
    QSqlQuery& query =
        database.run(QStringLiteral("SELECT unlock_paused_until FROM vaults WHERE account_id = ?"), {account.id});
    const std::int64_t until = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return until > clock.nowMs() ? until : 0;
}

HttpResponse VaultService::me(const HttpRequest& request)
{
    const Account account = access.signedIn(request);
    return jsonResponse(200, {{"sub", account.id.toStdString()},
                              {"email", account.email.toStdString()},
                              {"name", account.displayName().toStdString()}});
}

HttpResponse VaultService::status(const HttpRequest& request)
{
    const Account account = access.signedIn(request);
    const bool active = account.status == QStringLiteral("active");
    const std::int64_t pausedUntil = unlockPausedUntil(account);
    Json body = Json::object();
    body["status"] = account.status.toStdString();
    if (!active) {
        body["code"] = ApiAccess::statusCode(account).toStdString();
    }
    const QString message = ApiAccess::statusMessage(account);
    if (!message.isEmpty()) {
        body["message"] = message.toStdString();
    }
    body["readOnly"] = account.readOnly;
    body["unlockAllowed"] = active && pausedUntil == 0;
    body["closed"] = !active;
    if (pausedUntil > 0) {
        body["until"] = formatTime(pausedUntil);
    }
    if (account.deletionDueAt > 0) {
        body["deletionDueAt"] = formatTime(account.deletionDueAt);
    }
    return jsonResponse(200, body);
}

HttpResponse VaultService::state(const HttpRequest& request)
{
    const Account account = access.usable(request);
    QSqlQuery& query = database.run(QStringLiteral("SELECT kdf_algorithm, kdf_iterations, kdf_memory_kib,"
                                                   " kdf_parallelism, kdf_salt FROM vaults WHERE account_id = ?"),
                                    {account.id});
    if (!query.next()) {
        return jsonResponse(200, {{"hasVault", false}});
    }
    Json kdf = Json::object();
    kdf["algorithm"] = text(query.value(0));
    kdf["iterations"] = query.value(1).toLongLong();
    kdf["memoryKiB"] = query.value(2).toLongLong();
    kdf["parallelism"] = query.value(3).toLongLong();
    kdf["saltBase64"] = text(query.value(4));
    query.finish();
    return jsonResponse(200, {{"hasVault", true}, {"kdf", kdf}});
}

HttpResponse VaultService::init(const HttpRequest& request)
{
    const Account account = access.usable(request);
    ApiAccess::requireWritable(account);
    const JsonBody body = JsonBody::parse(request.body);
    const std::string algorithm = body.requireString("kdfAlgorithm");
    if (algorithm.size() > 32) {
        throw invalidField("kdfAlgorithm", "kdfAlgorithm is too long.");
    }
    const std::int64_t iterations = body.requireInteger("kdfIterations", 1, maxInt32);
    const std::int64_t memoryKiB = body.requireInteger("kdfMemoryKiB", 1, maxInt32);
    const std::int64_t parallelism = body.requireInteger("kdfParallelism", 1, 255);
    const std::string salt = body.requireBase64("kdfSaltBase64");
    const std::string authHash = body.requireBase64("authHashBase64");
    const std::string wrappedVaultKey = body.requireBase64("wrappedVaultKeyBase64");
    const std::string wrappedVaultKeyNonce = body.requireBase64("wrappedVaultKeyNonceBase64");
    const std::string publicKey = body.requireBase64("publicKeyBase64");
    const std::string wrappedPrivateKey = body.requireBase64("wrappedPrivateKeyBase64");
    const std::string wrappedPrivateKeyNonce = body.requireBase64("wrappedPrivateKeyNonceBase64");

    std::array<unsigned char, 32> keyBytes{};
    crypto::randomBytes(keyBytes);
    const QByteArray key(reinterpret_cast<const char*>(keyBytes.data()), keyBytes.size());
    const QString vaultId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto qs = [](const std::string& value) { return QString::fromStdString(value); };

    Transaction transaction(database);
    QSqlQuery& existing = database.run(QStringLiteral("SELECT 1 FROM vaults WHERE account_id = ?"), {account.id});
    const bool exists = existing.next();
    existing.finish();
    if (exists) {
        throw HttpError(409, "vault_already_initialized");
    }
    database.run(QStringLiteral("INSERT INTO vaults (account_id, id, kdf_algorithm, kdf_iterations, kdf_memory_kib,"
                                " kdf_parallelism, kdf_salt, auth_hash_key, auth_hash_digest, wrapped_vault_key,"
                                " wrapped_vault_key_nonce, public_key, wrapped_private_key, wrapped_private_key_nonce,"
                                " created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {account.id, vaultId, qs(algorithm), QVariant::fromValue<qint64>(iterations),
                  QVariant::fromValue<qint64>(memoryKiB), QVariant::fromValue<qint64>(parallelism), qs(salt), key,
                  authHashDigest(authHash, key), qs(wrappedVaultKey), qs(wrappedVaultKeyNonce), qs(publicKey),
                  qs(wrappedPrivateKey), qs(wrappedPrivateKeyNonce), QVariant::fromValue<qint64>(clock.nowMs())});
    const VaultSessions::Issued session = sessions.create(account.id);
    transaction.commit();

    return jsonResponse(201, {{"vaultId", vaultId.toStdString()},
                              {"vaultSession", session.token.toStdString()},
                              {"vaultSessionExpiresAt", formatTime(session.expiresAt)}});
}

HttpResponse VaultService::unlock(const HttpRequest& request)
{
    const Account account = access.usable(request);
    const JsonBody body = JsonBody::parse(request.body);
    const std::string authHash = body.requireBase64("authHashBase64");

    Transaction transaction(database);
    QSqlQuery& query = database.run(
        QStringLiteral("SELECT id, auth_hash_key, auth_hash_digest, failed_unlocks, unlock_paused_until,"
                       " wrapped_vault_key, wrapped_vault_key_nonce, wrapped_private_key, wrapped_private_key_nonce,"
                       " public_key FROM vaults WHERE account_id = ?"),
        {account.id});
    if (!query.next()) {
        throw HttpError(404, "no_vault");
    }
    const std::string vaultId = text(query.value(0));
    const QByteArray key = query.value(1).toByteArray();
    const QByteArray storedDigest = query.value(2).toByteArray();
    const int failures = query.value(3).toInt();
    const std::int64_t pausedUntil = query.value(4).toLongLong();
    Json keys = Json::object();
    keys["wrappedVaultKeyBase64"] = text(query.value(5));
    keys["wrappedVaultKeyNonceBase64"] = text(query.value(6));
    keys["wrappedPrivateKeyBase64"] = text(query.value(7));
    keys["wrappedPrivateKeyNonceBase64"] = text(query.value(8));
    keys["publicKeyBase64"] = text(query.value(9));
    query.finish();

    const std::int64_t now = clock.nowMs();
    if (pausedUntil > now) {
        throw HttpError(403, "unlock_paused", "Unlocking is paused after too many wrong master passwords.",
                        {{"until", formatTime(pausedUntil)}});
    }
    if (!secretsEqual(authHashDigest(authHash, key), storedDigest)) {
        const int failed = failures + 1;
        if (failed >= maxUnlockFailures) {
            database.run(QStringLiteral("UPDATE vaults SET failed_unlocks = 0, unlock_paused_until = ?"
                                        " WHERE account_id = ?"),
                         {QVariant::fromValue<qint64>(now + unlockPauseMs), account.id});
            transaction.commit();
            throw HttpError(401, "invalid_master_password", {}, {{"lockedUntil", formatTime(now + unlockPauseMs)}});
        }
        database.run(QStringLiteral("UPDATE vaults SET failed_unlocks = ? WHERE account_id = ?"), {failed, account.id});
        transaction.commit();
        throw HttpError(401, "invalid_master_password", {}, {{"attemptsLeft", maxUnlockFailures - failed}});
    }
    database.run(QStringLiteral("UPDATE vaults SET failed_unlocks = 0, unlock_paused_until = 0 WHERE account_id = ?"),
                 {account.id});
    const VaultSessions::Issued session = sessions.create(account.id);
    transaction.commit();

    Json reply = Json::object();
    reply["vaultId"] = vaultId;
    reply["vaultSession"] = session.token.toStdString();
    reply["vaultSessionExpiresAt"] = formatTime(session.expiresAt);
    for (const auto& [name, value] : keys.items()) {
        reply[name] = value;
    }
    return jsonResponse(200, reply);
}

} // namespace qh::server
