#include "client/access/vault_api.h"

#include "client/access/api_client.h"
#include "client/access/error_messages.h"
#include "bridge-common/qt_wipe.h"
#include "crypto/wipe.h"
#include "vault/json_error.h"
#include "vault/new_vault.h"

#include <memory>

namespace qh::client {

namespace {

using vault::OrderedJson;

// Thrown while reading a success body that is not what the endpoint promises.
struct Unreadable
{
};

const OrderedJson& member(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        throw Unreadable{};
    }
    return *found;
}

QString requiredString(const OrderedJson& object, const char* key)
{
    const OrderedJson& value = member(object, key);
    if (!value.is_string()) {
        throw Unreadable{};
    }
    return QString::fromStdString(value.get<std::string>());
}

std::int32_t requiredInt32(const OrderedJson& object, const char* key)
{
    const OrderedJson& value = member(object, key);
    if (!vault::isInt32(value)) {
        throw Unreadable{};
    }
    return static_cast<std::int32_t>(value.get<std::int64_t>());
}

std::optional<QString> optionalString(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// A present flag of another type makes the answer unreadable rather than silently defaulting.
bool optionalBool(const OrderedJson& object, const char* key, bool fallback)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        return fallback;
    }
    if (!found->is_boolean()) {
        throw Unreadable{};
    }
    return found->get<bool>();
}

Me readMe(const OrderedJson& object)
{
    return Me{optionalString(object, "sub"), optionalString(object, "email"), optionalString(object, "name")};
}

AccountStatus readStatus(const OrderedJson& object)
{
    AccountStatus status;
    status.status = optionalString(object, "status").value_or(QStringLiteral("active"));
    status.code = optionalString(object, "code");
    status.message = optionalString(object, "message");
    status.readOnly = optionalBool(object, "readOnly", false);
    status.unlockAllowed = optionalBool(object, "unlockAllowed", true);
    status.closed = optionalBool(object, "closed", false);
    status.until = optionalString(object, "until");
    status.deletionDueAt = optionalString(object, "deletionDueAt");
    return status;
}

VaultState readState(const OrderedJson& object)
{
    VaultState state;
    const OrderedJson& hasVault = member(object, "hasVault");
    if (!hasVault.is_boolean()) {
        throw Unreadable{};
    }
    state.hasVault = hasVault.get<bool>();
    const auto kdf = object.find("kdf");
    if (kdf != object.end() && kdf->is_object()) {
        state.kdf = vault::KdfParams{requiredString(*kdf, "algorithm").toStdString(), requiredInt32(*kdf, "iterations"),
                                     requiredInt32(*kdf, "memoryKiB"), requiredInt32(*kdf, "parallelism"),
                                     requiredString(*kdf, "saltBase64").toStdString()};
    }
    return state;
}

UnlockResponse readUnlock(const OrderedJson& object)
{
    UnlockResponse response;
    response.vaultId = requiredString(object, "vaultId");
    response.vaultSession = requiredString(object, "vaultSession");
    response.vaultSessionExpiresAt = optionalString(object, "vaultSessionExpiresAt");
    response.wrapped.wrappedVaultKeyBase64 = requiredString(object, "wrappedVaultKeyBase64").toStdString();
    response.wrapped.wrappedVaultKeyNonceBase64 = requiredString(object, "wrappedVaultKeyNonceBase64").toStdString();
    response.wrapped.wrappedPrivateKeyBase64 = requiredString(object, "wrappedPrivateKeyBase64").toStdString();
    response.wrapped.wrappedPrivateKeyNonceBase64 =
        requiredString(object, "wrappedPrivateKeyNonceBase64").toStdString();
    response.wrapped.publicKeyBase64 = requiredString(object, "publicKeyBase64").toStdString();
    return response;
}

OpenedVault readOpened(const OrderedJson& object)
{
    return OpenedVault{requiredString(object, "vaultId"), requiredString(object, "vaultSession"),
                       optionalString(object, "vaultSessionExpiresAt")};
}

// The bodies sent here carry the auth hash. Once the request is over, answered or dropped with
// its completion, the body is zeroed where it lies, which wipes the copies the client and the
// transport share with it.
class SentSecret
{
public:
    explicit SentSecret(QByteArray body)
        : bytes(std::move(body))
    {}
    SentSecret(const SentSecret&) = delete;
    SentSecret& operator=(const SentSecret&) = delete;
    ~SentSecret() { wipeShared(bytes); }

    void wipe() { wipeShared(bytes); }

private:
    QByteArray bytes;
};

template <typename T>
void call(ApiClient& client, const QByteArray& method, const QString& path, std::optional<QByteArray> body,
          T (*read)(const OrderedJson&), std::function<void(Result<T>)> completion)
{
    auto sent = body ? std::make_shared<SentSecret>(*body) : nullptr;
    client.request(
        method, path, std::move(body), false,
        [read, sent, completion = std::move(completion)](Result<QByteArray> result) {
            if (sent) {
                sent->wipe();
            }
            if (!result) {
                completion(result.error());
                return;
            }
            const auto object = jsonObjectBody(result.value());
            if (object) {
                try {
                    completion(read(*object));
                    return;
                } catch (const Unreadable&) {
                }
            }
            completion(ApiError{200, std::nullopt, QStringLiteral("Unexpected response from the server."), false});
        });
}

// Leaves no copy of the secrets in the body behind but the returned one.
QByteArray secretBody(OrderedJson& object)
{
    std::string text = vault::dumpJson(object);
    vault::wipeStrings(object);
    QByteArray bytes(text.data(), qsizetype(text.size()));
    crypto::wipe(text);
    return bytes;
}

} // namespace

VaultApi::VaultApi(ApiClient& apiClient)
    : client(apiClient)
{}

void VaultApi::me(std::function<void(Result<Me>)> completion)
{
    call<Me>(client, "GET", QStringLiteral("/me"), std::nullopt, &readMe, std::move(completion));
}

void VaultApi::status(std::function<void(Result<AccountStatus>)> completion)
{
    call<AccountStatus>(client, "GET", QStringLiteral("/me/status"), std::nullopt, &readStatus, std::move(completion));
}

void VaultApi::state(std::function<void(Result<VaultState>)> completion)
{
    call<VaultState>(client, "GET", QStringLiteral("/vault/state"), std::nullopt, &readState, std::move(completion));
}

void VaultApi::unlock(QString authHashBase64, std::function<void(Result<UnlockResponse>)> completion)
{
    QByteArray hash = authHashBase64.toUtf8();
    wipe(authHashBase64);
    OrderedJson body = OrderedJson::object();
    body["authHashBase64"] = std::string(hash.constData(), std::size_t(hash.size()));
    wipe(hash);
    call<UnlockResponse>(client, "POST", QStringLiteral("/vault/unlock"), secretBody(body), &readUnlock,
                         std::move(completion));
}

void VaultApi::initVault(const vault::NewVault& material, std::function<void(Result<OpenedVault>)> completion)
{
    OrderedJson body = OrderedJson::object();
    vault::reserveMembers(body, 11);
    body["kdfAlgorithm"] = material.kdfAlgorithm;
    body["kdfIterations"] = material.kdfIterations;
    body["kdfMemoryKiB"] = material.kdfMemoryKiB;
    body["kdfParallelism"] = material.kdfParallelism;
    body["kdfSaltBase64"] = material.kdfSaltBase64;
    body["authHashBase64"] = material.authHashBase64;
    body["wrappedVaultKeyBase64"] = material.wrappedVaultKeyBase64;
    body["wrappedVaultKeyNonceBase64"] = material.wrappedVaultKeyNonceBase64;
    body["publicKeyBase64"] = material.publicKeyBase64;
    body["wrappedPrivateKeyBase64"] = material.wrappedPrivateKeyBase64;
    body["wrappedPrivateKeyNonceBase64"] = material.wrappedPrivateKeyNonceBase64;
    call<OpenedVault>(client, "POST", QStringLiteral("/vault/init"), secretBody(body), &readOpened,
                      std::move(completion));
}

} // namespace qh::client
