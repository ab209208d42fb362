#include "client/sync/vault_event_queue.h"

#include <algorithm>

namespace qh::client {

VaultEventQueue::VaultEventQueue(Hooks eventHooks)
    : hooks(std::move(eventHooks))
{}

void VaultEventQueue::add(const VaultEvent& event)
{
    merge(event);
    if (!applying) {
        applyNext();
    }
}

void VaultEventQueue::clear()
{
    ++generation;
    waiting.clear();
    waitingItems.clear();
    waitingFolderRead.reset();
    applying = false;
}

// Merging leaves the store as applying the events one by one would: a deletion wins over what came
// before it; a change after a deletion drops the item and fetches it; of two changes, the higher
// version decides whether the item held is current. Folder deletions keep their place; only the
// last re-read of the folders is kept, as it replaces what the earlier ones would have read.
void VaultEventQueue::merge(const VaultEvent& event)
{
    if (event.kind == VaultEvent::Kind::Folder) {
        if (event.action == "deleted") {
            waiting.push_back(Waiting{event});
            return;
        }
        if (waitingFolderRead) {
            waiting.erase(*waitingFolderRead);
        }
        waitingFolderRead = waiting.insert(waiting.end(), Waiting{event});
        return;
    }
    const auto queued = waitingItems.find(event.id);
    if (queued == waitingItems.end()) {
        waitingItems.emplace(event.id, waiting.insert(waiting.end(), Waiting{event}));
        return;
    }
    Waiting& earlier = *queued->second;
    if (event.action == "deleted") {
        earlier = Waiting{event};
    } else if (earlier.event.action == "deleted") {
        earlier = Waiting{event, true};
    } else {
        const std::int32_t version = std::max(earlier.event.version, event.version);
        earlier.event = event;
        earlier.event.version = version;
    }
}

void VaultEventQueue::applyNext()
{
    if (waiting.empty() || !hooks.open()) {
        applying = false;
        return;
    }
    applying = true;
    const Waiting next = waiting.front();
    if (next.event.kind == VaultEvent::Kind::Item) {
        waitingItems.erase(next.event.id);
    } else if (waitingFolderRead == waiting.begin()) {
        waitingFolderRead.reset();
    }
    waiting.pop_front();
    const VaultEvent& event = next.event;
    const auto continueUnlessCleared = [this, started = generation] {
        if (generation == started) {
            applyNext();
        }
    };

    if (event.kind == VaultEvent::Kind::Folder) {
        if (event.action == "deleted") {
            hooks.removeFolder(event.id);
            applyNext();
        } else {
            hooks.rereadFolders(continueUnlessCleared);
        }
        return;
    }
    if (next.removeFirst && hooks.heldVersion(event.id)) {
        hooks.removeItem(event.id);
    }
    const std::optional<std::int32_t> held = hooks.heldVersion(event.id);
    if (event.action == "deleted") {
        if (held) {
            hooks.removeItem(event.id);
        }
        applyNext();
        return;
    }
    if (!held || *held < event.version) {
        hooks.fetchItem(event.id, continueUnlessCleared);
        return;
    }
    applyNext(); // already current
}

} // namespace qh::client
