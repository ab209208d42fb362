#include "client/sync/vault_import_run.h"

#include "client/access/error_messages.h"

#include <QTimer>

#include <map>

namespace qh::client {

// One import, shared by the request and timer in flight: whichever runs last frees it.
struct VaultImportRun::Run
{
    ImportData data;
    Progress progress;
    std::function<void(Outcome)> completion;
    std::map<QString, std::string> folderIds;
    std::uint64_t next = 0;
    std::int32_t retries = 0;
    std::uint32_t generation = 0;
    std::int32_t imported = 0;
    std::int32_t failed = 0;
    std::int32_t notImported = 0;
    bool stopped = false;
    QString error;
};

VaultImportRun::VaultImportRun(Hooks importHooks)
    : hooks(std::move(importHooks))
{}

void VaultImportRun::start(ImportData data, const std::vector<Folder>& existing, Progress progress,
                           std::function<void(Outcome)> completion)
{
    auto run = std::make_shared<Run>();
    run->data = std::move(data);
    run->progress = std::move(progress);
    run->completion = std::move(completion);
    run->generation = generation;
    eventsMissed = false;
    stopRequested = false;
    isRunning = true;
    for (const Folder& folder : existing) {
        run->folderIds.try_emplace(folder.name, folder.id);
    }
    createFolders(std::move(run), 0);
}

void VaultImportRun::abandon()
{
    ++generation;
    isRunning = false;
    stopRequested = true;
}

void VaultImportRun::createFolders(std::shared_ptr<Run> run, std::size_t index)
{
    const QStringList& names = run->data.folderNames;
    while (index < std::size_t(names.size()) && run->folderIds.count(names[qsizetype(index)]) > 0) {
        ++index;
    }
    if (index == std::size_t(names.size())) {
        uploadNext(std::move(run));
        return;
    }
    const QString name = names[qsizetype(index)];
    // One folder at a time, all before the first item.
    hooks.createFolder(name, [this, run, name, index](Result<Folder> result) {
        if (generation != run->generation) {
            return;
        }
        if (result) {
            run->folderIds[name] = result.value().id;
        }
        createFolders(run, index + 1);
    });
}

void VaultImportRun::uploadNext(std::shared_ptr<Run> run)
{
    // Without a key the vault is locking: the reset that follows abandons the run.
    if (generation != run->generation || !hooks.open()) {
        return;
    }
    if (stopRequested) {
        run->stopped = true;
        finish(std::move(run));
        return;
    }
    if (run->next == run->data.items.size()) {
        finish(std::move(run));
        return;
    }
    const ImportItem& item = run->data.items[run->next];
    std::optional<std::string> folderId;
    if (item.folder) {
        if (const auto known = run->folderIds.find(*item.folder); known != run->folderIds.end()) {
            folderId = known->second;
        }
    }
    hooks.send(item, folderId, [this, run](Result<QByteArray> result) {
        if (generation != run->generation) {
            return;
        }
        const int total = int(run->data.items.size());
        if (result) {
            if (hooks.keep(result.value())) {
                ++run->imported;
            } else {
                ++run->failed;
            }
            run->retries = 0;
            ++run->next;
            run->progress(int(run->next), total);
            uploadNext(run);
            return;
        }
        const ApiError& error = result.error();
        if (error.status == 429 && run->retries < 6) {
            ++run->retries;
            QTimer::singleShot(retryDelay, this, [this, run] { uploadNext(run); });
            return;
        }
        const bool fatal = error.network || error.status == 0 || error.status == 401 || error.status == 403 ||
                           error.status == 423 || error.status == 429 || error.status == 503;
        if (fatal) {
            run->error =
                error.network || error.status == 0
                    ? error.message
                    : errorMessageFor(error.status, error.body, QStringLiteral("The server stopped accepting items."));
            finish(run);
            return;
        }
        ++run->failed;
        ++run->next;
        run->progress(int(run->next), total);
        uploadNext(run);
    });
}

void VaultImportRun::finish(std::shared_ptr<Run> run)
{
    run->notImported = std::int32_t(run->data.items.size() - run->next);
    hooks.settle();
    isRunning = false;
    if (run->completion) {
        run->completion(Outcome{run->imported, run->failed, run->notImported, run->stopped, run->error});
    }
    if (eventsMissed) {
        hooks.refresh();
    }
}

} // namespace qh::client
