#pragma once

#include "crypto/bytes.h"
#include "vault/folder.h"
#include "vault/item_records.h"
#include "vault/vault_item.h"

#include <optional>

namespace qh::client {

// Nothing when the ciphertext or the payload is unreadable (the caller counts it);
// only allocation failures throw. Safe on a pool thread: no shared state.
std::optional<VaultItem> decryptItem(const ItemRecord& record, crypto::ByteSpan vaultKey);
std::optional<Folder> decryptFolder(const FolderRecord& record, crypto::ByteSpan vaultKey);

} // namespace qh::client
