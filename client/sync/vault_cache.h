#pragma once

#include "vault/item_records.h"
#include "vault/kdf_params.h"
#include "vault/wrapped_keys.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace qh::client {

// vault-cache.json in memory: the header, and every record exactly as the server sent it.
struct CacheRecord
{
    QString accountId;
    std::optional<QString> vaultId;
    vault::KdfParams kdf;
    std::optional<vault::WrappedKeys> blobs;
    std::vector<ItemRecord> items;
    std::vector<FolderRecord> folders;
    std::optional<QString> syncedAt;
};

// The encrypted copy of the vault on disk, for offline opening. It holds nothing in plaintext
// that the server does not hold too.
//
// The file is written by one background writer per path, shared by every VaultCache on that
// path, in the order the states were handed over; a state not yet written is replaced by a newer
// one. The file is always either the previous or the new complete content.
class VaultCache
{
public:
    // An empty path disables the cache.
    explicit VaultCache(QString filePath);
    // Waits until the last state handed over is on disk, if no other VaultCache shares the path.
    ~VaultCache();

    // Nothing without an account id; an unreadable cache or one of another account is deleted.
    // A state handed over but not yet written is answered from memory.
    std::optional<CacheRecord> load(const std::optional<QString>& accountId) const;
    // On disk when it returns, after every state handed over before it.
    void save(const CacheRecord& record) const;
    // Replaces the records under the header of the account's cache and writes them in the
    // background; nothing when there is no cache of that account. Keeps syncedAt when not given.
    void saveRecords(const QString& accountId, std::vector<ItemRecord> items, std::vector<FolderRecord> folders,
                     std::optional<QString> syncedAt) const;
    // Puts the header's account, vault id, key settings and wrapped keys over the records on disk,
    // in the background; the records stay when the account and vault are the same, else the file
    // starts empty. Nothing is written when the header is what the file already holds.
    void saveHeader(const CacheRecord& header) const;
    // Waits until every state handed over is on disk.
    void flush() const;
    // Wins over every write handed over before: none of them recreates the file afterwards.
    void remove() const;

private:
    struct Writer;

    QString path;
    std::shared_ptr<Writer> writer;
};

} // namespace qh::client
