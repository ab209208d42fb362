#include "client/sync/vault_store.h"

#include "client/access/api_client.h"
#include "client/access/error_messages.h"
#include "client/sync/vault_cache.h"
#include "crypto/aead.h"
#include "crypto/secure_memory.h"
#include "vault/item_decryption.h"
#include "vault/json_error.h"
#include "vault/unlocked_keys.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <malloc.h>
#include <memory>
#include <sodium.h>
#include <string_view>

namespace qh::client {

namespace {

const ApiError vaultLocked{423, std::nullopt, QStringLiteral("The vault is locked."), false};
const ApiError unexpectedError{200, std::nullopt, QStringLiteral("Unexpected response from the server."), false};

std::optional<vault::OrderedJson> parseBody(const QByteArray& body)
{
    try {
        return vault::parseJson(std::string_view(body.constData(), std::size_t(body.size())));
    } catch (const vault::JsonError&) {
        return std::nullopt;
    }
}

template <typename Record>
std::optional<Record> readOne(const QByteArray& body, Record (*read)(const vault::OrderedJson&))
{
    const auto json = parseBody(body);
    if (!json) {
        return std::nullopt;
    }
    try {
        return read(*json);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// A list counts only when every element reads.
template <typename Record>
std::optional<std::vector<Record>> readList(const QByteArray& body, Record (*read)(const vault::OrderedJson&))
{
    const auto json = parseBody(body);
    if (!json || !json->is_array()) {
        return std::nullopt;
    }
    std::vector<Record> records;
    records.reserve(json->size());
    try {
        for (const auto& element : *json) {
            records.push_back(read(element));
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return records;
}

// Ids come from the server; encoded, one can only ever name one path segment.
QString pathSegment(const std::string& id)
{
    return QString::fromLatin1(QByteArray::fromStdString(id).toPercentEncoding());
}

QString itemPath(const std::string& id)
{
    return QStringLiteral("/items/") + pathSegment(id);
}

QString folderPath(const std::string& id)
{
    return QStringLiteral("/folders/") + pathSegment(id);
}

QByteArray bodyOf(const vault::OrderedJson& json)
{
    return QByteArray::fromStdString(vault::dumpJson(json));
}

bool folderBefore(const Folder& a, const Folder& b)
{
    if (a.sortOrder != b.sortOrder) {
        return a.sortOrder < b.sortOrder;
    }
    return QString::localeAwareCompare(a.name, b.name) < 0;
}

template <typename Record> auto findById(std::vector<Record>& records, const std::string& id)
{
    return std::find_if(records.begin(), records.end(), [&id](const Record& r) { return r.id == id; });
}

// Where each of the ids first occurs in the list, in one pass: a search per id would cost a pass
// of the whole vault each.
template <typename Record>
std::map<std::string_view, std::size_t> firstPositions(const std::vector<Record>& records,
                                                       const std::set<std::string>& ids)
{
    std::map<std::string_view, std::size_t> positions;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (ids.contains(records[i].id)) {
            positions.emplace(records[i].id, i);
        }
    }
    return positions;
}

std::optional<std::size_t> positionOf(const std::map<std::string_view, std::size_t>& positions, const std::string& id)
{
    const auto found = positions.find(id);
    return found == positions.end() ? std::nullopt : std::optional<std::size_t>(found->second);
}

// Removes the marked elements, keeping the order of the rest.
template <typename T> void eraseMarked(std::vector<T>& list, const std::vector<bool>& marked)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!marked[i]) {
            if (kept != i) {
                list[kept] = std::move(list[i]);
            }
            ++kept;
        }
    }
    list.erase(list.begin() + std::ptrdiff_t(kept), list.end());
}

// A refresh's parse frees megabytes of small blocks between the ones the store keeps; malloc
// keeps them all resident unless asked.
void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// The items of the records in their order, decrypted in slices by this thread and the pool's other
// threads where free. A helper that starts after the last slice was taken finds nothing to do.
std::vector<VaultItem> decryptAll(const std::vector<ItemRecord>& records, crypto::ByteSpan key, int& unreadable)
{
    constexpr std::size_t sliceSize = 1024;
    struct Work
    {
        std::vector<std::vector<VaultItem>> items;
        std::vector<int> unreadable;
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> finished{0};
    };
    const std::size_t slices = (records.size() + sliceSize - 1) / sliceSize;
    auto work = std::make_shared<Work>();
    work->items.resize(slices);
    work->unreadable.resize(slices);
    // records and key are only read for a slice taken, so before this function returns.
    const auto run = [work, &records, key, slices] {
        for (std::size_t slice = work->next++; slice < slices; slice = work->next++) {
            const std::size_t begin = slice * sliceSize;
            const std::size_t end = std::min(records.size(), begin + sliceSize);
            std::vector<VaultItem>& items = work->items[slice];
            items.reserve(end - begin);
            for (std::size_t i = begin; i < end; ++i) {
                if (auto item = decryptItem(records[i], key)) {
                    items.push_back(std::move(*item));
                } else {
                    ++work->unreadable[slice];
                }
            }
            ++work->finished;
            work->finished.notify_all();
        }
    };
    QThreadPool* pool = QThreadPool::globalInstance();
    const std::size_t threads = std::size_t(std::max(1, pool->maxThreadCount()));
    const std::size_t helpers = slices > 1 ? std::min(slices, threads) - 1 : 0;
    for (std::size_t i = 0; i < helpers; ++i) {
        pool->start(run);
    }
    run();
    for (std::size_t done = work->finished; done < slices; done = work->finished) {
        work->finished.wait(done);
    }
    std::vector<VaultItem> all;
    all.reserve(records.size());
    for (std::size_t slice = 0; slice < slices; ++slice) {
        std::move(work->items[slice].begin(), work->items[slice].end(), std::back_inserter(all));
        work->items[slice].clear();
        unreadable += work->unreadable[slice];
    }
    return all;
}

// Freeing a whole vault's items and records takes tens of milliseconds: a pool thread does it.
template <typename T> void releaseOffThread(std::shared_ptr<T> held)
{
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable {
        held.reset();
        returnFreedMemory();
    });
}

} // namespace

struct VaultStore::Snapshot
{
    std::vector<VaultItem> items;
    std::vector<Folder> folders;
    std::vector<ItemRecord> itemRecords;
    std::vector<FolderRecord> folderRecords;
    std::optional<std::vector<ItemRecord>> recordsForCache;
    int unreadable = 0;
};

VaultStore::VaultStore(ApiClient& apiClient, const VaultCache& vaultCache, KeysAccess keysAccess, AccountId account,
                       QObject* parent)
    : QObject(parent)
    , client(apiClient)
    , cache(vaultCache)
    , keys(std::move(keysAccess))
    , accountId(std::move(account))
    , events(eventHooks())
    , importRun(importHooks())
{}

VaultStore::~VaultStore()
{
    // A change of the last moments still reaches the offline copy.
    if (cacheSaveQueuedFor == generation) {
        writeCache();
    }
}

bool VaultStore::hasKey() const
{
    const vault::UnlockedKeys* current = keys();
    return current != nullptr && current->vaultKey.data != nullptr;
}

crypto::ByteSpan VaultStore::vaultKey() const
{
    const vault::UnlockedKeys* current = keys();
    return crypto::ByteSpan(current->vaultKey.data, current->vaultKey.bytes);
}

void VaultStore::setLastSyncedAt(std::optional<QDateTime> time)
{
    syncedAt = std::move(time);
    emit syncChanged();
}

const VaultItem* VaultStore::find(const std::string& id) const
{
    const auto found = std::find_if(itemList.begin(), itemList.end(), [&id](const VaultItem& i) { return i.id == id; });
    return found == itemList.end() ? nullptr : &*found;
}

const ItemRecord* VaultStore::findRecord(const std::string& id) const
{
    const auto found = std::find_if(itemRecordList.begin(), itemRecordList.end(),
                                    [&id](const ItemRecord& record) { return record.id == id; });
    return found == itemRecordList.end() ? nullptr : &*found;
}

ApiError VaultStore::lockedError()
{
    return vaultLocked;
}

// ---- refresh and snapshots ----

void VaultStore::refresh(std::function<void()> done)
{
    refreshWaiters.push_back(std::move(done));
    if (refreshWaiters.size() > 1) {
        return; // joins the refresh already running
    }
    if (!hasKey()) {
        finishRefresh();
        return;
    }
    isSyncing = true;
    syncErrorText.clear();
    emit syncChanged();
    journaling = true;
    changedItems.clear();
    changedFolders.clear();

    const std::uint32_t started = generation;
    client.request("GET", QStringLiteral("/items"), std::nullopt, true, [this, started](Result<QByteArray> result) {
        if (generation != started) {
            return;
        }
        if (!result) {
            failRefresh(result.error());
            return;
        }
        // Ten thousand records are megabytes of JSON: read them off the GUI thread.
        readItemsOffThread(std::move(result.value()),
                           [this, started](std::optional<std::vector<ItemRecord>> itemRecords) {
                               if (generation != started) {
                                   return;
                               }
                               if (!itemRecords) {
                                   failRefresh(ApiError{200, std::nullopt, QString(), false});
                                   return;
                               }
                               fetchFolders(started, std::move(*itemRecords));
                           });
    });
}

void VaultStore::readItemsOffThread(QByteArray body, std::function<void(std::optional<std::vector<ItemRecord>>)> then)
{
    QPointer<VaultStore> self(this);
    QThreadPool::globalInstance()->start([self, body = std::move(body), then = std::move(then)]() mutable {
        auto records = std::make_shared<std::optional<std::vector<ItemRecord>>>(readList(body, &readItemRecord));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, records, then = std::move(then)] {
                if (self) {
                    then(std::move(*records));
                }
            },
            Qt::QueuedConnection);
    });
}

void VaultStore::fetchFolders(std::uint32_t started, std::vector<ItemRecord> itemRecords)
{
    client.request("GET", QStringLiteral("/folders"), std::nullopt, true,
                   [this, started, itemRecords = std::move(itemRecords)](Result<QByteArray> folders) mutable {
                       if (generation != started) {
                           return;
                       }
                       if (!folders) {
                           failRefresh(folders.error());
                           return;
                       }
                       auto folderRecords = readList(folders.value(), &readFolderRecord);
                       if (!folderRecords) {
                           failRefresh(ApiError{200, std::nullopt, QString(), false});
                           return;
                       }
                       const QDateTime now = QDateTime::currentDateTimeUtc();
                       installSnapshot(std::move(itemRecords), std::move(*folderRecords), [this, started, now] {
                           if (generation != started) {
                               return;
                           }
                           if (hasKey()) {
                               // What was installed, local changes included.
                               saveCache(now.toString(Qt::ISODate));
                           }
                           isOffline = false;
                           syncedAt = now;
                           finishRefresh();
                       });
                   });
}

void VaultStore::finishRefresh()
{
    journaling = false;
    changedItems.clear();
    changedFolders.clear();
    isSyncing = false;
    emit syncChanged();
    const auto waiters = std::exchange(refreshWaiters, {});
    for (const auto& waiter : waiters) {
        waiter();
    }
}

void VaultStore::failRefresh(const ApiError& error)
{
    if (error.network) {
        isOffline = true;
    } else {
        isOffline = false;
        syncErrorText = errorMessageFor(error.status, error.body, QStringLiteral("Couldn't sync the vault."));
    }
    finishRefresh();
}

void VaultStore::observeSnapshots(std::weak_ptr<SnapshotObserver> observer)
{
    snapshotObservers.push_back(std::move(observer));
}

void VaultStore::installSnapshot(std::vector<ItemRecord> itemRecords, std::vector<FolderRecord> folderRecords,
                                 std::function<void()> done)
{
    if (!hasKey()) {
        done();
        return;
    }
    // The job gets its own copy of the key: a lock meanwhile wipes the session's copy.
    auto key = std::make_shared<crypto::SecureMemory<unsigned char>>(crypto::keyBytes);
    const crypto::ByteSpan current = vaultKey();
    std::copy(current.begin(), current.end(), key->data);
    const std::uint32_t started = generation;
    const bool forCache = accountId().has_value();
    QPointer<VaultStore> self(this);
    std::vector<std::shared_ptr<SnapshotObserver>> observers;
    std::erase_if(snapshotObservers, [&observers](const std::weak_ptr<SnapshotObserver>& observer) {
        auto held = observer.lock();
        if (held) {
            observers.push_back(std::move(held));
        }
        return !held;
    });

    QThreadPool::globalInstance()->start([self, started, forCache, key, done = std::move(done),
                                          observers = std::move(observers), itemRecords = std::move(itemRecords),
                                          folderRecords = std::move(folderRecords)]() mutable {
        auto snapshot = std::make_shared<Snapshot>();
        const crypto::ByteSpan keySpan(key->data, key->bytes);
        snapshot->items = decryptAll(itemRecords, keySpan, snapshot->unreadable);
        for (const FolderRecord& record : folderRecords) {
            if (auto folder = decryptFolder(record, keySpan)) {
                snapshot->folders.push_back(std::move(*folder));
            }
        }
        std::stable_sort(snapshot->folders.begin(), snapshot->folders.end(), folderBefore);
        for (const auto& observer : observers) {
            observer->prepare(snapshot->items);
        }
        snapshot->itemRecords = std::move(itemRecords);
        snapshot->folderRecords = std::move(folderRecords);
        if (forCache) {
            snapshot->recordsForCache = snapshot->itemRecords;
        }

        // Back on the GUI thread, where checking the guarded pointer is safe. Whatever the snapshot
        // holds afterwards, the replaced lists included, is freed on the pool again.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, started, snapshot = std::move(snapshot), done = std::move(done)]() mutable {
                if (self && self->generation == started && self->hasKey()) {
                    self->applySnapshot(*snapshot);
                }
                releaseOffThread(std::move(snapshot));
                if (self) {
                    done();
                }
            },
            Qt::QueuedConnection);
    });
}

// The snapshot is left holding the lists it replaced.
void VaultStore::applySnapshot(Snapshot& snapshot)
{
    keepLocalChanges(snapshot);
    // Changes kept from before make the snapshot's records differ from the copy.
    recordsForCache = changedItems.empty() ? std::move(snapshot.recordsForCache) : std::nullopt;
    itemList.swap(snapshot.items);
    folderList.swap(snapshot.folders);
    itemRecordList.swap(snapshot.itemRecords);
    folderRecordList.swap(snapshot.folderRecords);
    unreadable = snapshot.unreadable;
    emit changed();
}

// The snapshot was requested before these changes; what the store holds for them now is newer,
// unless the server has a later version of an item still.
void VaultStore::keepLocalChanges(Snapshot& snapshot)
{
    if (changedItems.empty() && changedFolders.empty()) {
        return;
    }
    const auto localRecords = firstPositions(itemRecordList, changedItems);
    const auto localItems = firstPositions(itemList, changedItems);
    const auto snapshotRecords = firstPositions(snapshot.itemRecords, changedItems);
    const auto snapshotItems = firstPositions(snapshot.items, changedItems);
    std::vector<bool> droppedRecords(snapshot.itemRecords.size());
    std::vector<bool> droppedItems(snapshot.items.size());
    std::vector<ItemRecord> addedRecords;
    std::vector<VaultItem> addedItems;
    for (const std::string& id : changedItems) {
        const auto local = positionOf(localRecords, id);
        const auto record = positionOf(snapshotRecords, id);
        const auto item = positionOf(snapshotItems, id);
        if (!local) { // deleted here
            if (record) {
                droppedRecords[*record] = true;
            }
            if (item) {
                droppedItems[*item] = true;
            }
            continue;
        }
        const auto held = positionOf(localItems, id);
        if (!held || (record && snapshot.itemRecords[*record].version >= itemRecordList[*local].version)) {
            continue;
        }
        if (record) {
            snapshot.itemRecords[*record] = itemRecordList[*local];
        } else {
            addedRecords.push_back(itemRecordList[*local]);
        }
        if (item) {
            snapshot.items[*item] = itemList[*held];
        } else {
            addedItems.push_back(itemList[*held]);
        }
    }
    eraseMarked(snapshot.itemRecords, droppedRecords);
    eraseMarked(snapshot.items, droppedItems);
    std::move(addedRecords.begin(), addedRecords.end(), std::back_inserter(snapshot.itemRecords));
    std::move(addedItems.begin(), addedItems.end(), std::back_inserter(snapshot.items));
    for (const std::string& id : changedFolders) {
        const auto local = findById(folderRecordList, id);
        const auto held = findById(folderList, id);
        auto record = findById(snapshot.folderRecords, id);
        auto folder = findById(snapshot.folders, id);
        if (local == folderRecordList.end()) { // deleted here
            if (record != snapshot.folderRecords.end()) {
                snapshot.folderRecords.erase(record);
            }
        } else if (record == snapshot.folderRecords.end()) {
            snapshot.folderRecords.push_back(*local);
        } else {
            *record = *local;
        }
        if (held == folderList.end()) { // deleted, or held undecrypted like the snapshot's
            if (folder != snapshot.folders.end()) {
                snapshot.folders.erase(folder);
            }
        } else if (folder == snapshot.folders.end()) {
            snapshot.folders.push_back(*held);
        } else {
            *folder = *held;
        }
    }
    std::stable_sort(snapshot.folders.begin(), snapshot.folders.end(), folderBefore);
    // Every record that did not decrypt is counted once; a replaced one may decrypt now.
    snapshot.unreadable = int(snapshot.itemRecords.size()) - int(snapshot.items.size());
}

void VaultStore::noteItemChange(const std::string& id)
{
    if (journaling) {
        changedItems.insert(id);
    }
}

void VaultStore::noteFolderChange(const std::string& id)
{
    if (journaling) {
        changedFolders.insert(id);
    }
}

void VaultStore::reset()
{
    ++generation;
    pendingSyncedAt.reset();
    journaling = false;
    changedItems.clear();
    changedFolders.clear();
    itemList.clear();
    folderList.clear();
    itemRecordList.clear();
    recordsForCache.reset();
    folderRecordList.clear();
    events.clear();
    importRun.abandon();
    isSyncing = false;
    isOffline = false;
    syncedAt.reset();
    syncErrorText.clear();
    unreadable = 0;
    emit changed();
    emit syncChanged();
    const auto waiters = std::exchange(refreshWaiters, {});
    for (const auto& waiter : waiters) {
        waiter();
    }
}

// ---- merging single records ----

std::optional<VaultItem> VaultStore::upsert(const ItemRecord& record, bool persist)
{
    auto item = decryptItem(record, vaultKey());
    if (!item) {
        return std::nullopt;
    }
    auto existing = findById(itemRecordList, record.id);
    if (existing != itemRecordList.end() && existing->version > record.version) {
        // A late answer older than what we hold: keep ours.
        return decryptItem(*existing, vaultKey());
    }
    recordsForCache.reset();
    if (existing == itemRecordList.end()) {
        itemRecordList.push_back(record);
    } else {
        *existing = record;
    }
    auto held = findById(itemList, record.id);
    if (held == itemList.end()) {
        itemList.push_back(*item);
    } else {
        *held = *item;
    }
    noteItemChange(record.id);
    if (persist) {
        saveCache();
    }
    emit changed();
    return item;
}

std::optional<Folder> VaultStore::upsertFolder(const FolderRecord& record)
{
    auto folder = decryptFolder(record, vaultKey());
    if (!folder) {
        return std::nullopt;
    }
    if (auto existing = findById(folderRecordList, record.id); existing != folderRecordList.end()) {
        *existing = record;
    } else {
        folderRecordList.push_back(record);
    }
    if (auto held = findById(folderList, record.id); held != folderList.end()) {
        *held = *folder;
    } else {
        folderList.push_back(*folder);
    }
    sortFolders();
    ++folderChanges;
    noteFolderChange(record.id);
    saveCache();
    emit changed();
    return folder;
}

void VaultStore::removeItem(const std::string& id)
{
    if (auto record = findById(itemRecordList, id); record != itemRecordList.end()) {
        recordsForCache.reset();
        itemRecordList.erase(record);
    }
    if (auto item = findById(itemList, id); item != itemList.end()) {
        itemList.erase(item);
    }
    noteItemChange(id);
    saveCache();
    emit changed();
}

// Copying ten thousand records takes milliseconds: done once per turn of the event loop, after
// the change's signals, so a change and its copy never stall the window together.
void VaultStore::saveCache(std::optional<QString> syncedAtText)
{
    if (syncedAtText) {
        pendingSyncedAt = std::move(syncedAtText);
    }
    if (cacheSaveQueuedFor == generation) {
        return;
    }
    cacheSaveQueuedFor = generation;
    QTimer::singleShot(0, this, [this, started = generation] {
        if (cacheSaveQueuedFor == started) {
            cacheSaveQueuedFor.reset();
        }
        // A reset meanwhile (lock, sign-out) leaves nothing to save.
        if (generation == started) {
            writeCache();
        }
    });
}

// Hands a copy of the records to the cache's writer; the file is written off the GUI thread.
void VaultStore::writeCache()
{
    std::optional<QString> syncedAtText = std::exchange(pendingSyncedAt, std::nullopt);
    std::optional<std::vector<ItemRecord>> prepared = std::exchange(recordsForCache, std::nullopt);
    const auto account = accountId();
    if (!account) {
        return;
    }
    cache.saveRecords(*account, prepared ? std::move(*prepared) : itemRecordList, folderRecordList,
                      std::move(syncedAtText));
}

void VaultStore::sortFolders()
{
    std::stable_sort(folderList.begin(), folderList.end(), folderBefore);
}

// ---- writing items ----

crypto::Envelope VaultStore::encryptPayload(const vault::ItemPayload& payload) const
{
    std::string text = payload.toText();
    crypto::Envelope envelope = crypto::encryptToBase64(
        crypto::ByteSpan(reinterpret_cast<const unsigned char*>(text.data()), text.size()), vaultKey());
    sodium_memzero(text.data(), text.size()); // the plaintext of every secret in the item
    return envelope;
}

void VaultStore::createItem(const vault::ItemPayload& payload, vault::ItemType type,
                            const std::optional<std::string>& folderId, bool favorite, Callback<VaultItem> callback)
{
    if (!hasKey()) {
        callback(vaultLocked);
        return;
    }
    const crypto::Envelope envelope = encryptPayload(payload);
    const std::uint32_t started = generation;
    client.request(
        "POST", QStringLiteral("/items"),
        bodyOf(newItemBody(static_cast<std::int32_t>(type), envelope.ciphertext, envelope.nonce, folderId, favorite)),
        true, [this, started, callback = std::move(callback)](Result<QByteArray> result) {
            completeItemWrite(started, std::move(result), callback);
        });
}

void VaultStore::updateItem(const std::string& id, const vault::ItemPayload& payload, std::int32_t expectedVersion,
                            const std::optional<std::string>& folderId, bool favorite, Callback<VaultItem> callback)
{
    if (!hasKey()) {
        callback(vaultLocked);
        return;
    }
    const crypto::Envelope envelope = encryptPayload(payload);
    sendUpdate(id, envelope.ciphertext, envelope.nonce, expectedVersion, folderId, favorite, std::move(callback));
}

void VaultStore::sendUpdate(const std::string& id, const std::string& ciphertext, const std::string& nonce,
                            std::int32_t expectedVersion, const std::optional<std::string>& folderId, bool favorite,
                            Callback<VaultItem> callback)
{
    const std::uint32_t started = generation;
    client.request("PUT", itemPath(id), bodyOf(changedItemBody(ciphertext, nonce, expectedVersion, folderId, favorite)),
                   true, [this, started, callback = std::move(callback)](Result<QByteArray> result) {
                       completeItemWrite(started, std::move(result), callback);
                   });
}

void VaultStore::completeItemWrite(std::uint32_t startedGeneration, Result<QByteArray> result,
                                   const Callback<VaultItem>& callback)
{
    if (generation != startedGeneration || !hasKey()) {
        callback(vaultLocked);
        return;
    }
    if (!result) {
        callback(result.error()); // a 409 "version_mismatch" is the editor's to resolve
        return;
    }
    const auto record = readOne(result.value(), &readItemRecord);
    const auto item = record ? upsert(*record, true) : std::nullopt;
    if (!item) {
        callback(unexpectedError);
        return;
    }
    callback(*item);
}

void VaultStore::touch(const std::string& id)
{
    if (!hasKey() || isOffline) {
        return;
    }
    const auto record = findById(itemRecordList, id);
    if (record == itemRecordList.end()) {
        return;
    }
    vault::OrderedJson body = vault::OrderedJson::object();
    body["expectedVersion"] = record->version;
    const std::uint32_t started = generation;
    client.request("POST", itemPath(id) + QStringLiteral("/touch"), bodyOf(body), true,
                   [this, started](Result<QByteArray> result) {
                       if (generation != started || !result || !hasKey()) {
                           return;
                       }
                       if (const auto updated = readOne(result.value(), &readItemRecord)) {
                           upsert(*updated, true);
                       }
                   });
}

void VaultStore::latest(const std::string& id, Callback<std::optional<VaultItem>> callback)
{
    const std::uint32_t started = generation;
    client.request("GET", itemPath(id), std::nullopt, true,
                   [this, started, id, callback = std::move(callback)](Result<QByteArray> result) {
                       if (generation != started || !hasKey()) {
                           callback(vaultLocked);
                           return;
                       }
                       if (!result) {
                           if (result.error().status == 404) {
                               removeItem(id);
                               callback(std::optional<VaultItem>());
                           } else {
                               callback(result.error());
                           }
                           return;
                       }
                       const auto record = readOne(result.value(), &readItemRecord);
                       const auto item = record ? upsert(*record, true) : std::nullopt;
                       if (!item) {
                           callback(unexpectedError);
                           return;
                       }
                       callback(std::optional<VaultItem>(*item));
                   });
}

void VaultStore::deleteItem(const std::string& id, DoneCallback callback)
{
    sendDelete(
        itemPath(id), [this, id] { removeItem(id); }, std::move(callback));
}

// A 404 means someone else deleted it first, which is what the user wanted too.
void VaultStore::sendDelete(const QString& path, std::function<void()> onGone, DoneCallback callback)
{
    const std::uint32_t started = generation;
    client.request(
        "DELETE", path, std::nullopt, true,
        [this, started, onGone = std::move(onGone), callback = std::move(callback)](Result<QByteArray> result) {
            if (generation != started) {
                callback(vaultLocked);
                return;
            }
            if (!result && result.error().status != 404) {
                callback(result.error());
                return;
            }
            onGone();
            callback(std::nullopt);
        });
}

// ---- writing folders ----

void VaultStore::sendFolder(const QByteArray& method, const QString& path, const QString& name,
                            const std::optional<std::string>& parentId, std::int32_t sortOrder,
                            Callback<Folder> callback)
{
    const QByteArray utf8 = name.toUtf8();
    const crypto::Envelope envelope = crypto::encryptToBase64(
        crypto::ByteSpan(reinterpret_cast<const unsigned char*>(utf8.constData()), std::size_t(utf8.size())),
        vaultKey());
    const std::uint32_t started = generation;
    client.request(method, path, bodyOf(folderBody(envelope.ciphertext, envelope.nonce, parentId, sortOrder)), true,
                   [this, started, callback = std::move(callback)](Result<QByteArray> result) {
                       if (generation != started || !hasKey()) {
                           callback(vaultLocked);
                           return;
                       }
                       if (!result) {
                           callback(result.error());
                           return;
                       }
                       const auto record = readOne(result.value(), &readFolderRecord);
                       const auto folder = record ? upsertFolder(*record) : std::nullopt;
                       if (!folder) {
                           callback(unexpectedError);
                           return;
                       }
                       callback(*folder);
                   });
}

void VaultStore::createFolder(const QString& name, Callback<Folder> callback)
{
    if (!hasKey()) {
        callback(vaultLocked);
        return;
    }
    std::int32_t sortOrder = 0;
    for (const Folder& folder : folderList) {
        sortOrder = std::max(sortOrder, folder.sortOrder + 1);
    }
    sendFolder("POST", QStringLiteral("/folders"), name, std::nullopt, sortOrder, std::move(callback));
}

void VaultStore::renameFolder(const std::string& id, const QString& name, Callback<Folder> callback)
{
    const auto folder = findById(folderList, id);
    if (!hasKey() || folder == folderList.end()) {
        callback(vaultLocked);
        return;
    }
    sendFolder("PUT", folderPath(id), name, folder->parentFolderId, folder->sortOrder, std::move(callback));
}

void VaultStore::deleteFolder(const std::string& id, DoneCallback callback)
{
    std::vector<std::string> inside;
    for (const VaultItem& item : itemList) {
        if (item.folderId == id) {
            inside.push_back(item.id);
        }
    }
    moveOutThenDelete(std::move(inside), id, std::move(callback));
}

// Items leave the folder first, one at a time with their own ciphertext, so that a failure
// never leaves items pointing at a folder that no longer exists.
void VaultStore::moveOutThenDelete(std::vector<std::string> ids, const std::string& folderId, DoneCallback callback)
{
    while (!ids.empty()) {
        const std::string id = ids.back();
        ids.pop_back();
        const auto record = findById(itemRecordList, id);
        if (record == itemRecordList.end()) {
            continue;
        }
        sendUpdate(
            id, record->encryptedPayloadBase64, record->payloadNonceBase64, record->version, std::nullopt,
            record->isFavorite,
            [this, ids = std::move(ids), folderId, callback = std::move(callback)](Result<VaultItem> result) mutable {
                if (!result) {
                    callback(result.error());
                    return;
                }
                moveOutThenDelete(std::move(ids), folderId, std::move(callback));
            });
        return;
    }
    deleteEmptyFolder(folderId, std::move(callback));
}

void VaultStore::deleteEmptyFolder(const std::string& folderId, DoneCallback callback)
{
    sendDelete(
        folderPath(folderId),
        [this, folderId] {
            ++folderChanges;
            if (auto record = findById(folderRecordList, folderId); record != folderRecordList.end()) {
                folderRecordList.erase(record);
            }
            if (auto folder = findById(folderList, folderId); folder != folderList.end()) {
                folderList.erase(folder);
            }
            noteFolderChange(folderId);
            saveCache();
            emit changed();
        },
        std::move(callback));
}

// ---- hub events ----

void VaultStore::enqueueEvent(const VaultEvent& event)
{
    if (!hasKey()) {
        return;
    }
    if (importRun.running()) {
        importRun.noteMissedEvent(); // the import refreshes the whole vault when it ends
        return;
    }
    events.add(event);
}

VaultEventQueue::Hooks VaultStore::eventHooks()
{
    VaultEventQueue::Hooks hooks;
    hooks.open = [this] { return hasKey(); };
    hooks.heldVersion = [this](const std::string& id) -> std::optional<std::int32_t> {
        const ItemRecord* record = findRecord(id);
        return record == nullptr ? std::nullopt : std::optional<std::int32_t>(record->version);
    };
    hooks.removeItem = [this](const std::string& id) { removeItem(id); };
    hooks.fetchItem = [this](const std::string& id, std::function<void()> then) {
        latest(id, [then = std::move(then)](const Result<std::optional<VaultItem>>&) { then(); });
    };
    hooks.removeFolder = [this](const std::string& id) { removeHeldFolder(id); };
    hooks.rereadFolders = [this](std::function<void()> then) { rereadFolders(std::move(then)); };
    return hooks;
}

void VaultStore::removeHeldFolder(const std::string& id)
{
    if (auto record = findById(folderRecordList, id); record != folderRecordList.end()) {
        folderRecordList.erase(record);
        if (auto folder = findById(folderList, id); folder != folderList.end()) {
            folderList.erase(folder);
        }
        noteFolderChange(id);
        saveCache();
        emit changed();
    }
}

void VaultStore::rereadFolders(std::function<void()> then)
{
    const std::uint32_t started = generation;
    const std::int32_t changesBefore = folderChanges;
    client.request("GET", QStringLiteral("/folders"), std::nullopt, true,
                   [this, started, changesBefore, then = std::move(then)](Result<QByteArray> result) mutable {
                       if (generation != started) {
                           return;
                       }
                       const auto records = result ? readList(result.value(), &readFolderRecord) : std::nullopt;
                       if (!records || !hasKey()) {
                           then();
                           return;
                       }
                       if (folderChanges != changesBefore) {
                           rereadFolders(std::move(then)); // the user changed folders meanwhile: read again
                           return;
                       }
                       std::vector<Folder> decrypted;
                       for (const FolderRecord& record : *records) {
                           if (auto folder = decryptFolder(record, vaultKey())) {
                               decrypted.push_back(std::move(*folder));
                           }
                       }
                       std::stable_sort(decrypted.begin(), decrypted.end(), folderBefore);
                       for (const FolderRecord& record : folderRecordList) {
                           noteFolderChange(record.id);
                       }
                       for (const FolderRecord& record : *records) {
                           noteFolderChange(record.id);
                       }
                       folderRecordList = *records;
                       folderList = std::move(decrypted);
                       saveCache();
                       emit changed();
                       then();
                   });
}

// ---- importing ----

void VaultStore::startImport(ImportData data, ImportProgress progress, std::function<void(ImportOutcome)> completion)
{
    importRun.start(std::move(data), folderList, std::move(progress), std::move(completion));
}

VaultImportRun::Hooks VaultStore::importHooks()
{
    VaultImportRun::Hooks hooks;
    hooks.open = [this] { return hasKey(); };
    hooks.createFolder = [this](const QString& name, Callback<Folder> callback) {
        createFolder(name, std::move(callback));
    };
    hooks.send = [this](const ImportItem& item, const std::optional<std::string>& folderId,
                        std::function<void(Result<QByteArray>)> answered) {
        const crypto::Envelope envelope = encryptPayload(item.payload);
        client.request("POST", QStringLiteral("/items"),
                       bodyOf(newItemBody(static_cast<std::int32_t>(item.type), envelope.ciphertext, envelope.nonce,
                                          folderId, item.favorite)),
                       true, std::move(answered));
    };
    hooks.keep = [this](const QByteArray& answer) {
        const auto record = readOne(answer, &readItemRecord);
        // The cache is written once at the end, not after each of thousands of items.
        return record && upsert(*record, false);
    };
    hooks.settle = [this] {
        saveCache();
        emit changed();
    };
    hooks.refresh = [this] { refresh([] {}); };
    return hooks;
}

} // namespace qh::client
