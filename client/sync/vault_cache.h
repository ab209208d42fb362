#pragma once

#include "vault/item_records.h"
#include "vault/kdf_params.h"
#include "vault/wrapped_keys.h"

#include <QString>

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
class VaultCache
{
public:
    // An empty path disables the cache.
    explicit VaultCache(QString filePath);

    // Nothing without an account id; an unreadable cache or one of another account is deleted.
    std::optional<CacheRecord> load(const std::optional<QString>& accountId) const;
    void save(const CacheRecord& record) const;
    void remove() const;

private:
    QString path;
};

} // namespace qh::client
