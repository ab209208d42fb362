#pragma once

#include "client/sync/vault_event.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>

namespace qh::client {

// The hub's announcements waiting to reach the store, applied one at a time in arrival order.
// Events that pile up while one is applied merge, so a burst costs one request per item and one
// read of the folders. The store does the applying through the hooks.
class VaultEventQueue
{
public:
    struct Hooks
    {
        std::function<bool()> open;                                                 // a vault key is held
        std::function<std::optional<std::int32_t>(const std::string&)> heldVersion; // of the item's record
        std::function<void(const std::string&)> removeItem;
        // Fetches the item from the server; then() runs when that is done with, whatever the answer.
        std::function<void(const std::string&, std::function<void()>)> fetchItem;
        std::function<void(const std::string&)> removeFolder; // only a folder that is held
        // Reads all folders again; then() runs when they are in, or the read failed.
        std::function<void(std::function<void()>)> rereadFolders;
    };

    explicit VaultEventQueue(Hooks hooks);

    // Queues the event and, unless one is being applied, starts applying.
    void add(const VaultEvent& event);
    // Drops what waits; an answer still on its way no longer continues the queue.
    void clear();

private:
    // For an item, all that was announced for it while it waited.
    struct Waiting
    {
        VaultEvent event;
        bool removeFirst = false; // a deletion came before the change: drop the item, then fetch it
    };

    void merge(const VaultEvent& event);
    void applyNext();

    Hooks hooks;
    std::list<Waiting> waiting;
    std::map<std::string, std::list<Waiting>::iterator> waitingItems; // the waiting event of each item
    std::optional<std::list<Waiting>::iterator> waitingFolderRead;    // the waiting re-read of the folders
    bool applying = false;
    std::uint32_t generation = 0; // answers to a request made before a clear() are dropped
};

} // namespace qh::client
