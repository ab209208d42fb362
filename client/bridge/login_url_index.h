#pragma once

#include "client/sync/vault_store.h"
#include "vault/vault_item.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qh::client {

// Narrows a page look-up to the logins whose address can match the page at all, so that a
// large vault costs a few comparisons per page. It only narrows: matchUrl still decides.
// Addresses are parsed once per text, on the store's pool thread when a snapshot arrives, and an
// unchanged login keeps its parse across refreshes.
class LoginUrlIndex
{
public:
    LoginUrlIndex();
    ~LoginUrlIndex();

    // Register with VaultStore::observeSnapshots.
    std::shared_ptr<VaultStore::SnapshotObserver> snapshotObserver() const;
    // The store changed: the next candidates() files the items again.
    void invalidate() { dirty = true; }
    // Forgets every parsed address (the vault locked).
    void clear();
    // Positions in items, ascending, of every login that may match a page with this host
    // (lower case, fully decoded). Refreshes first when invalidated.
    std::vector<std::size_t> candidates(const std::vector<VaultItem>& items, const QString& pageHost);

private:
    static constexpr int noBucket = -1;
    static constexpr int unfiled = -2;

    struct Entry
    {
        std::string urlText;
        QString key;
        bool hasHost = false;
        int bucket = unfiled;   // index into buckets, given on the GUI thread
        bool parsed = false;
        std::uint32_t pass = 0; // the refresh that last saw the login
    };
    class Preparer;

    static Entry parse(const std::string& urlText);
    int bucketFor(const QString& key);
    void refresh(const std::vector<VaultItem>& items);

    std::unordered_map<std::string, Entry> entries; // by item id
    std::unordered_map<QString, int> bucketIds;
    std::vector<std::vector<std::size_t>> buckets; // store positions, refilled at each refresh
    std::vector<std::size_t> unbucketed;           // a host without labels: compared with every page
    bool dirty = true;
    std::uint32_t refreshes = 0;
    std::shared_ptr<Preparer> preparer;
};

} // namespace qh::client
