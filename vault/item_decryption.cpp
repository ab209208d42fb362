#include "vault/item_decryption.h"

#include "crypto/aead.h"
#include "crypto/crypto_error.h"
#include "vault/json_error.h"
#include "vault/server_time.h"

#include <sodium.h>

namespace qh::client {

namespace {

std::optional<QDateTime> readTime(const std::optional<std::string>& text)
{
    if (!text) {
        return std::nullopt;
    }
    return parseServerTime(QString::fromStdString(*text));
}

// Zeroes the plaintext on every path, including a parse failure.
struct WipedString
{
    std::string text;
    ~WipedString() { sodium_memzero(text.data(), text.size()); }
};

struct WipedBytes
{
    crypto::Bytes bytes;
    ~WipedBytes() { sodium_memzero(bytes.data(), bytes.size()); }
};

} // namespace

std::optional<VaultItem> decryptItem(const ItemRecord& record, crypto::ByteSpan vaultKey)
{
    VaultItem item;
    try {
        WipedString text;
        {
            const WipedBytes plaintext{
                crypto::aeadDecrypt(record.encryptedPayloadBase64, record.payloadNonceBase64, vaultKey)};
            text.text.assign(plaintext.bytes.begin(), plaintext.bytes.end());
        }
        item.payload = vault::ItemPayload::fromText(text.text);
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    } catch (const vault::JsonError&) {
        return std::nullopt;
    }
    item.id = record.id;
    item.type = record.type;
    item.version = record.version;
    item.folderId = record.folderId;
    item.isFavorite = record.isFavorite;
    item.lastUsedAt = readTime(record.lastUsedAt);
    item.createdAt = readTime(record.createdAt);
    item.updatedAt = readTime(record.updatedAt);
    return item;
}

std::optional<Folder> decryptFolder(const FolderRecord& record, crypto::ByteSpan vaultKey)
{
    Folder folder;
    try {
        const WipedBytes plaintext{crypto::aeadDecrypt(record.encryptedNameBase64, record.nameNonceBase64, vaultKey)};
        folder.name = QString::fromUtf8(reinterpret_cast<const char*>(plaintext.bytes.data()),
                                        static_cast<qsizetype>(plaintext.bytes.size()));
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    }
    folder.id = record.id;
    folder.parentFolderId = record.parentFolderId;
    folder.sortOrder = record.sortOrder;
    return folder;
}

} // namespace qh::client
