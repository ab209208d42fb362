/*
 * Persists the account's encrypted vault state as one JSON file and reads it back, treating a file
 * of the wrong shape as damaged. Each path gets one Writer, found through a registry of weak
 * pointers, whose single-thread pool writes states in hand-over order. A newer state replaces one
 * not yet taken, and a header handed alone is merged by run() over the pending record or the
 * file's records. An epoch counter and diskMutex let remove() win over writes already queued, and
 * load() reads the Writer's memory before the file.
 */
#include "client/sync/vault_cache.h"

#include "bridge-common/private_file.h"
#include "vault/json_error.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <map>
#include <mutex>
#include <utility>

namespace qh::client {

namespace {

using vault::OrderedJson;

// Thrown for a file that parses as JSON but lacks the cache's shape; callers catch it next to
// vault::JsonError and treat both as damage.
struct Unreadable
{
};

std::string requiredString(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        throw Unreadable{};
    }
    return found->get<std::string>();
}

std::int32_t requiredInt32(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    // A number that isInt32 refuses fails the read rather than being narrowed.
    if (found == object.end() || !vault::isInt32(*found)) {
        throw Unreadable{};
    }
    return found->get<std::int32_t>();
}

const OrderedJson& requiredArray(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) {
        throw Unreadable{};
    }
    return *found;
}

CacheRecord readRecord(const OrderedJson& root)
{
    if (!root.is_object()) {
        throw Unreadable{};
    }
    CacheRecord record;
    record.accountId = QString::fromStdString(requiredString(root, "accountId"));
    // A missing or non-string vaultId stays absent instead of failing the read, while kdf below
    // must be an object with all five members.
    if (const auto vaultId = root.find("vaultId"); vaultId != root.end() && vaultId->is_string()) {
        record.vaultId = QString::fromStdString(vaultId->get<std::string>());
    }
    const auto kdf = root.find("kdf");
    if (kdf == root.end() || !kdf->is_object()) {
        throw Unreadable{};
    }
    record.kdf = vault::KdfParams{requiredString(*kdf, "algorithm"), requiredInt32(*kdf, "iterations"),
                                  requiredInt32(*kdf, "memoryKiB"), requiredInt32(*kdf, "parallelism"),
                                  requiredString(*kdf, "saltBase64")};
    // blobs may be missing, but when present every one of its five strings is required; one
    // missing string makes the whole file unreadable.
    if (const auto blobs = root.find("blobs"); blobs != root.end()) {
        if (!blobs->is_object()) {
            throw Unreadable{};
        }
        record.blobs = vault::WrappedKeys{
            requiredString(*blobs, "wrappedVaultKeyBase64"), requiredString(*blobs, "wrappedVaultKeyNonceBase64"),
            requiredString(*blobs, "wrappedPrivateKeyBase64"), requiredString(*blobs, "wrappedPrivateKeyNonceBase64"),
            requiredString(*blobs, "publicKeyBase64")};
    }
    // JSON exceptions from the item and folder readers count as damage like any other.
    try {
        for (const auto& item : requiredArray(root, "items")) {
            record.items.push_back(readItemRecord(item));
        }
        for (const auto& folder : requiredArray(root, "folders")) {
            record.folders.push_back(readFolderRecord(folder));
        }
    } catch (const nlohmann::json::exception&) {
        throw Unreadable{};
    }
    if (const auto syncedAt = root.find("syncedAt"); syncedAt != root.end() && syncedAt->is_string()) {
        record.syncedAt = QString::fromStdString(syncedAt->get<std::string>());
    }
    return record;
}

void putOptional(OrderedJson& object, const char* key, const std::optional<std::string>& value)
{
    // An absent value leaves the key out rather than writing null.
    if (value) {
        object[key] = *value;
    }
}

OrderedJson itemJson(const ItemRecord& item)
{
    OrderedJson object = OrderedJson::object();
    object["id"] = item.id;
    object["type"] = item.type;
    object["encryptedPayloadBase64"] = item.encryptedPayloadBase64;
    object["payloadNonceBase64"] = item.payloadNonceBase64;
    object["version"] = item.version;
    putOptional(object, "folderId", item.folderId);
    object["isFavorite"] = item.isFavorite;
    putOptional(object, "lastUsedAt", item.lastUsedAt);
    putOptional(object, "createdAt", item.createdAt);
    putOptional(object, "updatedAt", item.updatedAt);
    return object;
}

OrderedJson folderJson(const FolderRecord& folder)
{
    OrderedJson object = OrderedJson::object();
    object["id"] = folder.id;
    object["encryptedNameBase64"] = folder.encryptedNameBase64;
    object["nameNonceBase64"] = folder.nameNonceBase64;
    putOptional(object, "parentFolderId", folder.parentFolderId);
    object["sortOrder"] = folder.sortOrder;
    return object;
}

// Writes optional members only when set, matching what readRecord treats as optional.
OrderedJson recordJson(const CacheRecord& record)
{
    OrderedJson root = OrderedJson::object();
    root["accountId"] = record.accountId.toStdString();
    if (record.vaultId) {
        root["vaultId"] = record.vaultId->toStdString();
    }
    root["kdf"] = OrderedJson{{"algorithm", record.kdf.algorithm},
                              {"iterations", record.kdf.iterations},
                              {"memoryKiB", record.kdf.memoryKiB},
                              {"parallelism", record.kdf.parallelism},
                              {"saltBase64", record.kdf.saltBase64}};
    if (record.blobs) {
        root["blobs"] = OrderedJson{{"wrappedVaultKeyBase64", record.blobs->wrappedVaultKeyBase64},
                                    {"wrappedVaultKeyNonceBase64", record.blobs->wrappedVaultKeyNonceBase64},
                                    {"wrappedPrivateKeyBase64", record.blobs->wrappedPrivateKeyBase64},
                                    {"wrappedPrivateKeyNonceBase64", record.blobs->wrappedPrivateKeyNonceBase64},
                                    {"publicKeyBase64", record.blobs->publicKeyBase64}};
    }
    OrderedJson items = OrderedJson::array();
    for (const ItemRecord& item : record.items) {
        items.push_back(itemJson(item));
    }
    root["items"] = std::move(items);
    OrderedJson folders = OrderedJson::array();
    for (const FolderRecord& folder : record.folders) {
        folders.push_back(folderJson(folder));
    }
    root["folders"] = std::move(folders);
    if (record.syncedAt) {
        root["syncedAt"] = record.syncedAt->toStdString();
    }
    return root;
}

// Everything but the items and folders; syncedAt comes along.
CacheRecord headerOf(const CacheRecord& record)
{
    CacheRecord header;
    header.accountId = record.accountId;
    header.vaultId = record.vaultId;
    header.kdf = record.kdf;
    header.blobs = record.blobs;
    header.syncedAt = record.syncedAt;
    return header;
}

bool sameVault(const CacheRecord& a, const CacheRecord& b)
{
    return a.accountId == b.accountId && a.vaultId == b.vaultId;
}

bool sameHeader(const CacheRecord& a, const CacheRecord& b)
{
    // syncedAt is not compared, so a header differing only in it counts as unchanged.
    return sameVault(a, b) && a.kdf == b.kdf && a.blobs == b.blobs;
}

// The header's keys over the base's records, which belong to another vault unless both name the
// same one.
CacheRecord underHeader(std::optional<CacheRecord> base, const CacheRecord& header)
{
    CacheRecord record;
    record.accountId = header.accountId;
    record.vaultId = header.vaultId;
    record.kdf = header.kdf;
    record.blobs = header.blobs;
    // Example: base of account A, vault v1 under header A, v1 keeps its items, folders and
    // syncedAt; header A, v2 or B, v1 gives an empty record with no syncedAt, as does an absent
    // base.
    if (base && sameVault(*base, header)) {
        record.items = std::move(base->items);
        record.folders = std::move(base->folders);
        record.syncedAt = std::move(base->syncedAt);
    }
    return record;
}

// Nothing when there is no file; Unreadable or JsonError when it is damaged.
std::optional<CacheRecord> readFile(const QString& path)
{
    QFile file(path);
    // Any file that cannot be opened, not only a missing one, counts as no cache.
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    file.close();
    return readRecord(vault::parseJson(std::string_view(text.constData(), std::size_t(text.size()))));
}

} // namespace

// Owns the background writer of one path and the state handed to it; the members from mutex up to
// diskMutex are read and changed under mutex, also by VaultCache's methods.
struct VaultCache::Writer
{
    explicit Writer(QString filePath)
        : path(std::move(filePath))
    {
        pool.setMaxThreadCount(1); // one writer: states reach the disk in the order handed over
    }

    // Blocks until a queued run finishes, so the last handed state still reaches the disk when the
    // final owner goes.
    ~Writer() { pool.waitForDone(); }

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Two writers on one file would race each other's renames.
    static std::shared_ptr<Writer> forPath(const QString& path)
    {
        static std::mutex registryMutex;
        static std::map<QString, std::weak_ptr<Writer>> writers;
        // Keyed by absolute path so two spellings of one file share a writer.
        const QString key = QFileInfo(path).absoluteFilePath();
        const std::lock_guard lock(registryMutex);
        // Entries whose writers are gone are pruned on each lookup, so dead paths do not pile up.
        std::erase_if(writers, [](const auto& entry) { return entry.second.expired(); });
        std::weak_ptr<Writer>& slot = writers[key];
        // A live writer is reused; otherwise a new one takes the slot, held weakly so the last
        // VaultCache owning it ends it.
        auto writer = slot.lock();
        if (!writer) {
            writer = std::make_shared<Writer>(path);
            slot = writer;
        }
        return writer;
    }

    void hand(std::shared_ptr<const CacheRecord> record)
    {
        {
            const std::lock_guard lock(mutex);
            header = headerOf(*record);
            newest = record;
            pending = std::move(record); // an older state not yet taken is never written
            pendingHeader.reset();       // the record was built on it
            headerUnwritten = false;
            // A run under way picks the new state up on its next turn; only when none runs is a
            // task started, and that outside the lock.
            if (running) {
                return;
            }
            running = true;
        }
        pool.start([this] { run(); });
    }

    void handHeader(const CacheRecord& next)
    {
        {
            const std::lock_guard lock(mutex);
            // An unchanged header costs nothing; a new one becomes the known header without
            // records, keeping syncedAt only within the same account and vault.
            if (header && sameHeader(*header, next)) {
                return;
            }
            CacheRecord known = underHeader(std::nullopt, next);
            if (header && sameVault(*header, next)) {
                known.syncedAt = header->syncedAt;
            }
            header = std::move(known);
            pendingHeader = headerOf(next);
            // Marks that the records under this header exist only once run() has merged them with
            // the file, which load() waits for.
            headerUnwritten = true;
            if (running) {
                return;
            }
            running = true;
        }
        pool.start([this] { run(); });
    }

    void run()
    {
        for (;;) {
            std::shared_ptr<const CacheRecord> record;
            std::optional<CacheRecord> newHeader;
            std::uint64_t takenIn = 0;
            {
                const std::lock_guard lock(mutex);
                if (!pending && !pendingHeader) {
                    running = false;
                    newest.reset(); // the disk has caught up
                    headerUnwritten = false;
                    return;
                }
                // Both are taken together with the current epoch, so a removal after this point is
                // noticed before writing.
                record = std::exchange(pending, nullptr);
                newHeader = std::exchange(pendingHeader, std::nullopt);
                takenIn = epoch;
            }
            if (newHeader) {
                // A record still pending was handed before the header, so the header goes over it.
                std::optional<CacheRecord> base;
                if (record) {
                    base = *record;
                } else {
                    // Without a pending record the file is the base; a missing or damaged file
                    // leaves it empty, so the header is written with no records.
                    try {
                        base = readFile(path);
                    } catch (const vault::JsonError&) {
                    } catch (const Unreadable&) {
                    }
                }
                record = std::make_shared<const CacheRecord>(underHeader(std::move(base), *newHeader));
            }
            QByteArray text;
            try {
                text = QByteArray::fromStdString(vault::dumpJson(recordJson(*record)));
            } catch (const vault::JsonError&) {
                qWarning("The offline copy of the vault could not be written");
                continue; // the file keeps the previous state
            }
            // Only the text is needed from here, so the record is freed before waiting for
            // diskMutex.
            record.reset();
            // Taken before the epoch check and held through the write, so remove() either waits
            // for this write to finish or makes the check fail.
            const std::lock_guard disk(diskMutex);
            {
                const std::lock_guard lock(mutex);
                if (epoch != takenIn) {
                    continue; // removed meanwhile
                }
            }
            writePrivateFile(path, text);
        }
    }

    void remove()
    {
        {
            const std::lock_guard lock(mutex);
            // Bumping the epoch makes a state already taken by run() skip its write; clearing
            // header makes the next saveRecords read the file again.
            ++epoch;
            pending.reset();
            pendingHeader.reset();
            headerUnwritten = false;
            newest.reset();
            header.reset();
        }
        // Waits for a write already past its check, so that it cannot land after the removal.
        const std::lock_guard disk(diskMutex);
        QFile::remove(path);
    }

    const QString path;
    std::mutex mutex;                           // guards what follows, up to diskMutex
    std::shared_ptr<const CacheRecord> pending; // handed over, not yet taken by the writer
    std::shared_ptr<const CacheRecord> newest;  // the last state handed over, until it is on disk
    std::optional<CacheRecord> header;          // of the file as last read or handed over, without records
    std::optional<CacheRecord> pendingHeader;   // handed over without records, not yet taken by the writer
    bool headerUnwritten = false;               // a handed header may not be on disk yet
    std::uint64_t epoch = 0;                    // moves on at each removal
    // True while a run task is queued or working; only run() clears it, under the mutex, once
    // nothing is pending.
    bool running = false;
    std::mutex diskMutex; // held from the last check to the end of a write or removal
    QThreadPool pool;
};

// An empty path leaves writer null, and each method then returns at once with nothing read or
// written.
VaultCache::VaultCache(QString filePath)
    : path(std::move(filePath))
    , writer(path.isEmpty() ? nullptr : Writer::forPath(path))
{}

VaultCache::~VaultCache() = default;

std::optional<CacheRecord> VaultCache::load(const std::optional<QString>& accountId) const
{
    if (!writer) {
        return std::nullopt;
    }
    bool fromMemory = false;
    bool headerUnwritten = false;
    {
        const std::lock_guard lock(writer->mutex);
        headerUnwritten = writer->headerUnwritten;
    }
    if (headerUnwritten) {
        // Waits outside the mutex, since run() needs it to finish.
        writer->pool.waitForDone(); // the records under that header are only known on disk
    }
    {
        const std::lock_guard lock(writer->mutex);
        // A state not yet on disk is newer than the file, so the file is not read while newest is
        // set.
        if (writer->newest) {
            if (accountId && writer->newest->accountId == *accountId) {
                return *writer->newest;
            }
            // A newest of another account, or no account id at all, falls through to removal.
            fromMemory = true;
        }
    }
    if (!fromMemory) {
        try {
            std::optional<CacheRecord> record = readFile(path);
            // No file: the remembered header goes too, so saveRecords finds nothing to write
            // under.
            if (!record) {
                const std::lock_guard lock(writer->mutex);
                writer->header.reset();
                return std::nullopt;
            }
            if (accountId && record->accountId == *accountId) {
                const std::lock_guard lock(writer->mutex);
                // Remembers the header of the file just read, which saveRecords then builds on.
                writer->header = headerOf(*record);
                return record;
            }
        } catch (const vault::JsonError&) {
        } catch (const Unreadable&) {
        }
    }
    // A damaged cache, or another account's: never show it, never let it linger.
    writer->remove();
    return std::nullopt;
}

void VaultCache::save(const CacheRecord& record) const
{
    if (!writer) {
        return;
    }
    writer->hand(std::make_shared<const CacheRecord>(record));
    // Waiting for the pool means this state and every earlier one are written on return.
    writer->pool.waitForDone();
}

void VaultCache::saveRecords(const QString& accountId, std::vector<ItemRecord> items, std::vector<FolderRecord> folders,
                             std::optional<QString> syncedAt) const
{
    if (!writer) {
        return;
    }
    std::optional<CacheRecord> header;
    {
        const std::lock_guard lock(writer->mutex);
        header = writer->header;
    }
    if (!header) {
        // Read once; afterwards the header is kept with the writer.
        if (!load(accountId)) {
            return;
        }
        // load() either read the file, which set header, or answered from memory, where hand() had
        // already set it.
        const std::lock_guard lock(writer->mutex);
        header = writer->header;
    }
    // Records of one account are never put under another account's header.
    if (!header || header->accountId != accountId) {
        return;
    }
    auto record = std::make_shared<CacheRecord>(std::move(*header));
    record->items = std::move(items);
    record->folders = std::move(folders);
    // Without a new syncedAt, the header's own, from the file or the last hand-over, stays.
    if (syncedAt) {
        record->syncedAt = std::move(syncedAt);
    }
    // Returns without waiting for the disk; flush() or save() wait.
    writer->hand(std::move(record));
}

void VaultCache::saveHeader(const CacheRecord& header) const
{
    if (writer) {
        writer->handHeader(header);
    }
}

void VaultCache::flush() const
{
    if (writer) {
        writer->pool.waitForDone();
    }
}

void VaultCache::remove() const
{
    if (writer) {
        writer->remove();
    }
}

} // namespace qh::client
