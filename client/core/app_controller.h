#pragma once

#include "client/access/api_client.h"
#include "client/access/tarnwick_account.h"
#include "client/access/token_store.h"
#include "client/access/vault_api.h"
#include "client/core/config.h"
#include "client/core/phase_state.h"
#include "client/core/settings.h"
#include "client/hello/hello_unlock.h"
#include "client/security/watchtower_scan.h"
#include "client/sync/draft_keeper.h"
#include "client/sync/vault_cache.h"
#include "client/sync/vault_hub.h"
#include "client/sync/vault_session.h"
#include "client/sync/vault_store.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qh::vault {
struct WrappedKeys;
struct UnlockMaterial;
} // namespace qh::vault

namespace qh::client {

class DataProtection;
class HttpTransport;

// The one object that knows where the user stands: signed out, without a vault, locked,
// unlocked or blocked by the server. Owns the account session, the server clients, the vault
// session and the store, and moves the phases that the window shows.
class AppController : public QObject
{
    Q_OBJECT

public:
    using AccountCompletion = std::function<void(std::optional<AccountError>)>;
    using MessageCompletion = std::function<void(QString)>; // empty on success

    AppController(HttpTransport& transport, Config config, QObject* parent = nullptr);
    ~AppController() override;

    const PhaseState& state() const { return phaseState; }
    const std::optional<Me>& me() const { return meRecord; }
    const std::optional<AccountStatus>& status() const { return accountStatus; }
    const std::optional<vault::KdfParams>& kdf() const { return kdfParams; }
    bool offline() const { return isOffline; }
    std::optional<QString> accountId() const;
    QString displayEmail() const;
    // Empty when neither the account record nor the sign-in names the person.
    QString displayName() const;
    QString readOnlyReason() const;
    // How recent the vault shown is: the last download, or a change fetched after it when newer.
    std::optional<QDateTime> vaultAsOf() const;
    int epoch() const { return currentEpoch; }

    VaultStore& store() { return *vaultStore; }
    Settings& settings() { return *localSettings; }
    WatchtowerScan& watchtower() { return *watchtowerScan; }
    HelloUnlock& hello() { return *helloUnlock; }
    VaultSession& session() { return *vaultSession; }
    // The item editor's unsaved form while the vault is locked; sign-out and account changes drop it.
    DraftKeeper& drafts() { return *draftKeeper; }
    // Null when no hub address is configured.
    VaultHub* vaultHub() { return hub.get(); }
    ApiClient& api() { return *apiClient; }
    TarnwickAccount& accountService() { return *tarnwickAccount; }
    const Config& config() const { return configuration; }

    void start();
    void signIn(const QString& email, const QString& password, AccountCompletion completion);
    void signInTwoFactor(const QString& challenge, const QString& code, AccountCompletion completion);
    void verifyEmail(const QString& email, const QString& code, AccountCompletion completion);
    // Drops the sign-in steps under way: their answers neither sign in nor complete.
    void cancelSignIn();
    // What a sign-in step reports when the account service cannot be reached.
    static QString unreachableMessage();
    void createVault(const QString& masterPassword, MessageCompletion completion);
    void unlock(const QString& masterPassword, MessageCompletion completion);
    // window: the native id of the top-level window that owns the confirmation.
    void unlockWithHello(quintptr window, MessageCompletion completion);
    void enableHello(quintptr window, MessageCompletion completion);
    void lock(const QString& message);
    void signOut();
    // While the vault is locked offline, the server is asked again after these waits (the last
    // repeats) until it answers; tests shorten them.
    void setOnlineCheckDelays(std::vector<int> milliseconds) { onlineCheckDelays = std::move(milliseconds); }

signals:
    void phaseChanged();
    // The vault is about to lock and its keys are still held: the last moment to seal what
    // must outlive the lock (the editor's draft).
    void locking();

private:
    void setPhase(PhaseState next);
    // whenUnreachable: what to do instead of going offline when a request gets no answer.
    void loadAccount(std::function<void()> whenUnreachable = {});
    void scheduleOnlineCheck();
    void handleLoadFailure(const ApiError& error);
    void onClientSignal(const ClientSignal& signal);
    void closeAccount(const QString& code, const std::optional<QString>& message,
                      const std::optional<QString>& deletionDueAt);
    void wipeLocalVault();
    void finishSignIn(std::optional<AuthorizationCode> code, AccountError error, AccountCompletion completion);
    // cached: the offline copy as read when the unlock began; null when there is none.
    void continueUnlock(std::shared_ptr<vault::UnlockMaterial> material, std::shared_ptr<CacheRecord> cached,
                        MessageCompletion completion);
    void unlockOffline(const vault::UnlockMaterial& material, const std::shared_ptr<CacheRecord>& cached,
                       const MessageCompletion& completion);
    // Reads the offline copy off the GUI thread first.
    void opened(const MessageCompletion& completion);
    void opened(const MessageCompletion& completion, std::shared_ptr<CacheRecord> cached);
    void helloOffline(HelloSecret secret, const MessageCompletion& completion);
    void writeCacheHeader(const vault::WrappedKeys& wrapped, const std::optional<QString>& vaultId);
    void renewSession(const QString& authHash, std::function<void(std::optional<QString>)> answer);
    QString unlockErrorMessage(const ApiError& error) const;

    HttpTransport& transport;
    Config configuration;
    std::unique_ptr<DataProtection> protection;
    std::unique_ptr<TokenStore> tokens;
    std::unique_ptr<ApiClient> apiClient;
    std::unique_ptr<VaultApi> vaultApi;
    std::unique_ptr<TarnwickAccount> tarnwickAccount;
    std::unique_ptr<VaultSession> vaultSession;
    std::shared_ptr<const VaultCache> cache; // shared with jobs that read it off the GUI thread
    std::unique_ptr<VaultStore> vaultStore;
    std::unique_ptr<DraftKeeper> draftKeeper;
    std::unique_ptr<WatchtowerScan> watchtowerScan;
    std::unique_ptr<Settings> localSettings;
    std::unique_ptr<HelloUnlock> helloUnlock;
    std::unique_ptr<VaultHub> hub; // only with a hub address

    PhaseState phaseState;
    bool isOffline = false;
    std::optional<Me> meRecord;
    std::optional<AccountStatus> accountStatus;
    std::optional<vault::KdfParams> kdfParams;
    int currentEpoch = 0;
    int signInAttempt = 0; // cancelSignIn moves it on
    QTimer onlineCheck;
    std::vector<int> onlineCheckDelays{2000, 5000, 10000, 15000};
    std::size_t onlineChecks = 0; // unanswered checks since the vault locked offline
    // Completions of transport calls made directly (the code exchange) check this.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

} // namespace qh::client
