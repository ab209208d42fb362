#include "client/sync/vault_cache.h"

#include "bridge-common/private_file.h"
#include "vault/json_error.h"

#include <QFile>

namespace qh::client {

namespace {

using vault::OrderedJson;

struct Unreadable
{
};

std::string requiredString(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        throw Unreadable{};
    }
    return found->get<std::string>();
}

std::int32_t requiredInt32(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !vault::isInt32(*found)) {
        throw Unreadable{};
    }
    return found->get<std::int32_t>();
}

const OrderedJson& requiredArray(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) {
        throw Unreadable{};
    }
    return *found;
}

CacheRecord readRecord(const OrderedJson& root)
{
    if (!root.is_object()) {
        throw Unreadable{};
    }
    CacheRecord record;
    record.accountId = QString::fromStdString(requiredString(root, "accountId"));
    if (const auto vaultId = root.find("vaultId"); vaultId != root.end() && vaultId->is_string()) {
        record.vaultId = QString::fromStdString(vaultId->get<std::string>());
    }
    const auto kdf = root.find("kdf");
    if (kdf == root.end() || !kdf->is_object()) {
        throw Unreadable{};
    }
    record.kdf = vault::KdfParams{requiredString(*kdf, "algorithm"), requiredInt32(*kdf, "iterations"),
                                  requiredInt32(*kdf, "memoryKiB"), requiredInt32(*kdf, "parallelism"),
                                  requiredString(*kdf, "saltBase64")};
    if (const auto blobs = root.find("blobs"); blobs != root.end()) {
        if (!blobs->is_object()) {
            throw Unreadable{};
        }
        record.blobs = vault::WrappedKeys{
            requiredString(*blobs, "wrappedVaultKeyBase64"), requiredString(*blobs, "wrappedVaultKeyNonceBase64"),
            requiredString(*blobs, "wrappedPrivateKeyBase64"), requiredString(*blobs, "wrappedPrivateKeyNonceBase64"),
            requiredString(*blobs, "publicKeyBase64")};
    }
    try {
        for (const auto& item : requiredArray(root, "items")) {
            record.items.push_back(readItemRecord(item));
        }
        for (const auto& folder : requiredArray(root, "folders")) {
            record.folders.push_back(readFolderRecord(folder));
        }
    } catch (const nlohmann::json::exception&) {
        throw Unreadable{};
    }
    if (const auto syncedAt = root.find("syncedAt"); syncedAt != root.end() && syncedAt->is_string()) {
        record.syncedAt = QString::fromStdString(syncedAt->get<std::string>());
    }
    return record;
}

void putOptional(OrderedJson& object, const char* key, const std::optional<std::string>& value)
{
    if (value) {
        object[key] = *value;
    }
}

OrderedJson itemJson(const ItemRecord& item)
{
    OrderedJson object = OrderedJson::object();
    object["id"] = item.id;
    object["type"] = item.type;
    object["encryptedPayloadBase64"] = item.encryptedPayloadBase64;
    object["payloadNonceBase64"] = item.payloadNonceBase64;
    object["version"] = item.version;
    putOptional(object, "folderId", item.folderId);
    object["isFavorite"] = item.isFavorite;
    putOptional(object, "lastUsedAt", item.lastUsedAt);
    putOptional(object, "createdAt", item.createdAt);
    putOptional(object, "updatedAt", item.updatedAt);
    return object;
}

OrderedJson folderJson(const FolderRecord& folder)
{
    OrderedJson object = OrderedJson::object();
    object["id"] = folder.id;
    object["encryptedNameBase64"] = folder.encryptedNameBase64;
    object["nameNonceBase64"] = folder.nameNonceBase64;
    putOptional(object, "parentFolderId", folder.parentFolderId);
    object["sortOrder"] = folder.sortOrder;
    return object;
}

OrderedJson recordJson(const CacheRecord& record)
{
    OrderedJson root = OrderedJson::object();
    root["accountId"] = record.accountId.toStdString();
    if (record.vaultId) {
        root["vaultId"] = record.vaultId->toStdString();
    }
    root["kdf"] = OrderedJson{{"algorithm", record.kdf.algorithm},
                              {"iterations", record.kdf.iterations},
                              {"memoryKiB", record.kdf.memoryKiB},
                              {"parallelism", record.kdf.parallelism},
                              {"saltBase64", record.kdf.saltBase64}};
    if (record.blobs) {
        root["blobs"] = OrderedJson{{"wrappedVaultKeyBase64", record.blobs->wrappedVaultKeyBase64},
                                    {"wrappedVaultKeyNonceBase64", record.blobs->wrappedVaultKeyNonceBase64},
                                    {"wrappedPrivateKeyBase64", record.blobs->wrappedPrivateKeyBase64},
                                    {"wrappedPrivateKeyNonceBase64", record.blobs->wrappedPrivateKeyNonceBase64},
                                    {"publicKeyBase64", record.blobs->publicKeyBase64}};
    }
    OrderedJson items = OrderedJson::array();
    for (const ItemRecord& item : record.items) {
        items.push_back(itemJson(item));
    }
    root["items"] = std::move(items);
    OrderedJson folders = OrderedJson::array();
    for (const FolderRecord& folder : record.folders) {
        folders.push_back(folderJson(folder));
    }
    root["folders"] = std::move(folders);
    if (record.syncedAt) {
        root["syncedAt"] = record.syncedAt->toStdString();
    }
    return root;
}

} // namespace

VaultCache::VaultCache(QString filePath)
    : path(std::move(filePath))
{}

std::optional<CacheRecord> VaultCache::load(const std::optional<QString>& accountId) const
{
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    file.close();
    try {
        CacheRecord record = readRecord(vault::parseJson(std::string_view(text.constData(), std::size_t(text.size()))));
        if (accountId && record.accountId == *accountId) {
            return record;
        }
    } catch (const vault::JsonError&) {
    } catch (const Unreadable&) {
    }
    // A damaged cache, or another account's: never show it, never let it linger.
    QFile::remove(path);
    return std::nullopt;
}

void VaultCache::save(const CacheRecord& record) const
{
    if (path.isEmpty()) {
        return;
    }
    writePrivateFile(path, QByteArray::fromStdString(vault::dumpJson(recordJson(record))));
}

void VaultCache::remove() const
{
    if (!path.isEmpty()) {
        QFile::remove(path);
    }
}

} // namespace qh::client
