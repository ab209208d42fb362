#pragma once

#include "client/access/api_error.h"
#include "client/sync/vault_event.h"
#include "client/sync/vault_event_queue.h"
#include "client/sync/vault_import_run.h"
#include "crypto/bytes.h"
#include "crypto/envelope.h"
#include "import/bitwarden/import_data.h"
#include "vault/folder.h"
#include "vault/item_payload.h"
#include "vault/item_records.h"
#include "vault/vault_item.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qh::vault {
struct UnlockedKeys;
}

namespace qh::client {

class ApiClient;
class VaultCache;

// The decrypted vault of the unlocked session, kept in step with the server. Beside the
// decrypted items it keeps the records exactly as the server sent them, for the offline cache.
// Bulk decryption runs on a pool thread; everything else on the GUI thread.
class VaultStore : public QObject
{
    Q_OBJECT

public:
    using KeysAccess = std::function<const vault::UnlockedKeys*()>;
    using AccountId = std::function<std::optional<QString>()>;
    template <typename T> using Callback = std::function<void(Result<T>)>;
    using DoneCallback = std::function<void(std::optional<ApiError>)>;

    // How an import run ended; notImported counts the items never sent.
    using ImportOutcome = VaultImportRun::Outcome;
    using ImportProgress = VaultImportRun::Progress;

    VaultStore(ApiClient& client, const VaultCache& cache, KeysAccess keys, AccountId accountId,
               QObject* parent = nullptr);
    ~VaultStore() override;

    // Sees each decrypted snapshot on a pool thread before the store takes it, so that what a view
    // derives from the items can be ready when `changed` arrives.
    class SnapshotObserver
    {
    public:
        virtual ~SnapshotObserver() = default;
        virtual void prepare(const std::vector<VaultItem>& items) = 0; // thread-safe
    };
    // Held weakly: an observer ends when its owner lets go of it.
    void observeSnapshots(std::weak_ptr<SnapshotObserver> observer);

    void refresh(std::function<void()> done);
    void installSnapshot(std::vector<ItemRecord> itemRecords, std::vector<FolderRecord> folderRecords,
                         std::function<void()> done);
    void reset();

    void createItem(const vault::ItemPayload& payload, vault::ItemType type, const std::optional<std::string>& folderId,
                    bool favorite, Callback<VaultItem> callback);
    void updateItem(const std::string& id, const vault::ItemPayload& payload, std::int32_t expectedVersion,
                    const std::optional<std::string>& folderId, bool favorite, Callback<VaultItem> callback);
    // Writes an already encrypted payload, such as the stored record itself.
    void sendUpdate(const std::string& id, const std::string& ciphertext, const std::string& nonce,
                    std::int32_t expectedVersion, const std::optional<std::string>& folderId, bool favorite,
                    Callback<VaultItem> callback);
    void touch(const std::string& id);
    void latest(const std::string& id, Callback<std::optional<VaultItem>> callback);
    void deleteItem(const std::string& id, DoneCallback callback);

    void createFolder(const QString& name, Callback<Folder> callback);
    void renameFolder(const std::string& id, const QString& name, Callback<Folder> callback);
    void deleteFolder(const std::string& id, DoneCallback callback);

    void enqueueEvent(const VaultEvent& event);

    // Creates the folders the items use, then uploads the items one at a time as new items.
    // progress follows every item; completion runs once at the end, never if a lock or
    // sign-out abandons the run.
    void startImport(ImportData data, ImportProgress progress, std::function<void(ImportOutcome)> completion);
    // The run stops before its next upload.
    void stopImportRun() { importRun.stop(); }
    // How long a rate-limited upload waits before it is sent again; tests shorten it.
    void setImportRetryDelay(std::int32_t milliseconds) { importRun.setRetryDelay(milliseconds); }

    const VaultItem* find(const std::string& id) const;
    // The item as the server sent it, still encrypted.
    const ItemRecord* findRecord(const std::string& id) const;
    // What a write gets when there is no open vault to write to.
    static ApiError lockedError();
    const std::vector<VaultItem>& items() const { return itemList; }
    const std::vector<Folder>& folders() const { return folderList; }
    const std::vector<ItemRecord>& itemRecords() const { return itemRecordList; }
    const std::vector<FolderRecord>& folderRecords() const { return folderRecordList; }
    bool syncing() const { return isSyncing; }
    bool offline() const { return isOffline; }
    std::optional<QDateTime> lastSyncedAt() const { return syncedAt; }
    void setLastSyncedAt(std::optional<QDateTime> time);
    QString syncError() const { return syncErrorText; }
    int unreadableCount() const { return unreadable; }
    bool importing() const { return importRun.running(); }

signals:
    void changed();
    void syncChanged();

private:
    struct Snapshot;

    bool hasKey() const;
    crypto::ByteSpan vaultKey() const;
    crypto::Envelope encryptPayload(const vault::ItemPayload& payload) const;
    void finishRefresh();
    void failRefresh(const ApiError& error);
    void applySnapshot(Snapshot& snapshot);
    void keepLocalChanges(Snapshot& snapshot);
    void noteItemChange(const std::string& id);
    void noteFolderChange(const std::string& id);
    void readItemsOffThread(QByteArray body, std::function<void(std::optional<std::vector<ItemRecord>>)> then);
    void fetchFolders(std::uint32_t started, std::vector<ItemRecord> itemRecords);
    std::optional<VaultItem> upsert(const ItemRecord& record, bool persist);
    std::optional<Folder> upsertFolder(const FolderRecord& record);
    void removeItem(const std::string& id);
    void saveCache(std::optional<QString> syncedAtText = std::nullopt);
    void writeCache();
    void sortFolders();
    void completeItemWrite(std::uint32_t startedGeneration, Result<QByteArray> result, const Callback<VaultItem>& cb);
    void moveOutThenDelete(std::vector<std::string> ids, const std::string& folderId, DoneCallback callback);
    void deleteEmptyFolder(const std::string& folderId, DoneCallback callback);
    void sendDelete(const QString& path, std::function<void()> onGone, DoneCallback callback);
    VaultEventQueue::Hooks eventHooks();
    void removeHeldFolder(const std::string& id);
    void rereadFolders(std::function<void()> then);
    VaultImportRun::Hooks importHooks();
    void sendFolder(const QByteArray& method, const QString& path, const QString& name,
                    const std::optional<std::string>& parentId, std::int32_t sortOrder, Callback<Folder> callback);

    ApiClient& client;
    const VaultCache& cache;
    KeysAccess keys;
    AccountId accountId;

    std::vector<VaultItem> itemList;
    std::vector<Folder> folderList;
    std::vector<ItemRecord> itemRecordList;
    std::vector<FolderRecord> folderRecordList;
    std::uint32_t generation = 0;
    bool isSyncing = false;
    bool isOffline = false;
    std::optional<QDateTime> syncedAt;
    QString syncErrorText;
    int unreadable = 0;
    std::vector<std::function<void()>> refreshWaiters;
    std::vector<std::weak_ptr<SnapshotObserver>> snapshotObservers;
    std::int32_t folderChanges = 0;

    // The cache is handed the records once per event-loop turn, after the change's own signals.
    std::optional<std::uint32_t> cacheSaveQueuedFor; // the generation of the queued save
    std::optional<QString> pendingSyncedAt;
    // A copy of itemRecordList made on the pool with a refresh's snapshot, for the next save: copying
    // a whole vault's records on the GUI thread stalls it. Dropped by any change to the records.
    std::optional<std::vector<ItemRecord>> recordsForCache;

    // Ids changed here while a refresh is under way: its snapshot may predate them.
    bool journaling = false;
    std::set<std::string> changedItems;
    std::set<std::string> changedFolders;

    VaultEventQueue events;
    // An import run drops hub events and refreshes afterwards.
    VaultImportRun importRun;
};

} // namespace qh::client
