#pragma once

#include "client/access/api_error.h"
#include "import/bitwarden/import_data.h"
#include "vault/folder.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::client {

// Uploads an import into the vault: the folders its items use first, then the items one at a
// time as new items, waiting out rate limits. The store sends and keeps through the hooks.
class VaultImportRun : public QObject
{
    Q_OBJECT

public:
    // How a run ended; notImported counts the items never sent.
    struct Outcome
    {
        std::int32_t imported = 0;
        std::int32_t failed = 0;
        std::int32_t notImported = 0;
        bool stopped = false;
        QString error; // what ended the run early; empty otherwise
    };
    using Progress = std::function<void(int done, int total)>;

    struct Hooks
    {
        std::function<bool()> open; // a vault key is held
        std::function<void(const QString& name, std::function<void(Result<Folder>)>)> createFolder;
        // Encrypts the item and posts it; the answer is the server's, untouched.
        std::function<void(const ImportItem&, const std::optional<std::string>& folderId,
                           std::function<void(Result<QByteArray>)>)>
            send;
        // Holds the item in an upload's answer, without writing the cache; false if it does not read.
        std::function<bool(const QByteArray& answer)> keep;
        std::function<void()> settle; // writes the cache and announces the change, once at the end
        std::function<void()> refresh;
    };

    explicit VaultImportRun(Hooks hooks);

    // progress follows every item; completion runs once at the end, never after abandon().
    // An existing folder of exactly a name the items use takes them; the first of equal names wins.
    void start(ImportData data, const std::vector<Folder>& existing, Progress progress,
               std::function<void(Outcome)> completion);
    // The run stops before its next upload.
    void stop() { stopRequested = true; }
    // A lock or sign-out: the run ends where it is, without completion.
    void abandon();
    // A hub event arrived during the run: the vault is read whole once the run ends.
    void noteMissedEvent() { eventsMissed = true; }
    bool running() const { return isRunning; }
    // How long a rate-limited upload waits before it is sent again.
    void setRetryDelay(std::int32_t milliseconds) { retryDelay = milliseconds; }

private:
    struct Run;

    void createFolders(std::shared_ptr<Run> run, std::size_t index);
    void uploadNext(std::shared_ptr<Run> run);
    void finish(std::shared_ptr<Run> run);

    Hooks hooks;
    std::uint32_t generation = 0;
    bool isRunning = false;
    bool eventsMissed = false;
    bool stopRequested = false;
    std::int32_t retryDelay = 30000;
};

} // namespace qh::client
