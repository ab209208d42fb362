#pragma once

#include "client/sync/vault_cache.h"
#include "client/sync/vault_store.h"
#include "support/api_fixture.h"
#include "vault/unlocked_keys.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace qh::test {

// A vault store on a scripted server with a fixed vault key (0x42 bytes) and a cache file in a
// temporary folder; `locked` takes the keys away as a lock does.
struct StoreFixture : ApiFixture
{
    QTemporaryDir dir;
    std::unique_ptr<client::VaultCache> cache;
    std::unique_ptr<vault::UnlockedKeys> keys;
    bool locked = false;
    std::unique_ptr<client::VaultStore> store;

    // A fresh store, transport and empty cache; called before every test.
    void setUpStore()
    {
        store.reset();
        setUpClient();
        QFile::remove(dir.filePath(QStringLiteral("vault-cache.json")));
        cache = std::make_unique<client::VaultCache>(dir.filePath(QStringLiteral("vault-cache.json")));
        keys = std::make_unique<vault::UnlockedKeys>();
        keys->vaultKey = crypto::SecureMemory<unsigned char>(32);
        std::fill_n(keys->vaultKey.data, 32, 0x42);
        locked = false;
        store = std::make_unique<client::VaultStore>(
            *client, *cache, [this] { return locked ? nullptr : keys.get(); },
            [] { return std::optional<QString>("acct"); });
    }
};

} // namespace qh::test
