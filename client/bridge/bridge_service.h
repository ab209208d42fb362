#pragma once

#include "client/bridge/bridge_connection_sink.h"
#include "client/bridge/bridge_question.h"
#include "client/bridge/login_url_index.h"
#include "crypto/secure_memory.h"
#include "vault/json_text.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::client {

class AppController;
class BridgeUi;
struct ApiError;
struct VaultItem;

// Answers the browser extension over authenticated bridge connections: validates and rate-limits
// each request, answers look-ups from the vault store, asks the user before any secret leaves,
// and pushes lock and item-change events to every browser that has shaken hands.
class BridgeService : public QObject, public BridgeConnectionSink
{
    Q_OBJECT

public:
    using Clock = std::function<std::int64_t()>; // monotonic milliseconds

    static constexpr std::int64_t requestWindowMs = 60000;
    static constexpr std::size_t maxRequestsPerWindow = 300;
    static constexpr std::size_t maxSensitivePerWindow = 30;
    static constexpr std::size_t maxWaitingQuestions = 8;
    static constexpr std::size_t maxChangeNotices = 20;
    static constexpr std::int64_t saveSessionLifetimeMs = 60000;
    static constexpr std::size_t maxSaveSessions = 4;

    // Seams for tests; the defaults are the application's.
    struct Options
    {
        Clock clock; // empty: milliseconds since construction
        int questionTimeoutMs = 55000;
        int unlockTimeoutMs = 115000;
    };

    BridgeService(AppController& controller, BridgeUi& ui, QObject* parent = nullptr);
    BridgeService(AppController& controller, BridgeUi& ui, Options options, QObject* parent = nullptr);
    // Takes a shown question away unanswered: quitting reveals nothing. The save sessions' keys
    // go with the connections.
    ~BridgeService() override;

    int openConnection(Send send) override;
    void handleMessage(int connectionId, const QByteArray& payload) override;
    void closeConnection(int connectionId) override;

private:
    using Json = vault::OrderedJson;
    // The opened password of a save, shared by its write and the one retry; guarded memory, so
    // it is zeroed when the last of them lets go, whichever way the save ends.
    using SavedPassword = std::shared_ptr<const crypto::SecureMemory<char>>;

    // One login being saved from the browser, between the allowed save_phase1 and its save_phase2.
    // Its private key sits on the guarded heap, zeroed when the session is erased, however it ends.
    struct SaveSession
    {
        crypto::SecureMemory<unsigned char> secretKey;
        std::vector<unsigned char> publicKey;
        std::int64_t createdAt = 0;
        std::string url;
        std::string username;
        std::string name;
        std::optional<std::string> folderId;
        std::optional<std::string> existingItemId;
    };

    struct Connection
    {
        bool handshaken = false;
        Send send;
        std::deque<std::int64_t> recentRequests;
        std::deque<std::int64_t> recentSensitive;
        std::map<std::string, SaveSession> saveSessions;
    };

    struct PendingQuestion
    {
        int connectionId = 0;
        std::string requestId;
        BridgeQuestion question;
        std::function<void()> onAllow;
        std::int64_t queuedAt = 0;
        std::uint64_t serial = 0; // tells an answer to this question from a stale one
    };

    struct UnlockWaiter
    {
        int connectionId = 0;
        std::string requestId;
        std::int64_t queuedAt = 0;
    };

    struct Request
    {
        int connectionId = 0;
        std::string id;
        const Json& body;
    };

    void onHandshake(const Request& request);
    void onLookup(const Request& request);
    void onListRecent(const Request& request);
    void onReveal(const Request& request);
    void onTotp(const Request& request);
    void onSavePhase1(const Request& request);
    void onSavePhase2(const Request& request);
    void onGenerate(const Request& request);
    void onVaultState(const Request& request);

    void ask(int connectionId, const std::string& requestId, BridgeQuestion question, std::function<void()> onAllow);
    void nextQuestion();
    void answerQuestion(std::uint64_t serial, bool allow);
    void onQuestionTimeout();
    void onUnlockTimeout();
    void onPhaseChanged();
    void onStoreChanged();

    void revealNow(int connectionId, const std::string& requestId, const std::string& itemId, bool wantUsername,
                   bool wantPassword, bool wantTotp);
    void sendTotp(int connectionId, const std::string& requestId, const std::string& itemId);
    void openSaveSession(int connectionId, const std::string& requestId, SaveSession session);
    // The password sealed to the session's key, in guarded memory; nothing when the text is not strict
    // Base64, the box does not open or the password is empty.
    static SavedPassword openPassword(const std::string& sealedText, const SaveSession& session);
    void finishSave(int connectionId, const std::string& requestId, const SaveSession& session, SavedPassword password);
    void sendUpdate(int connectionId, const std::string& requestId, const VaultItem& item, const std::string& username,
                    SavedPassword password, int attempt);
    void saveFailed(int connectionId, const std::string& requestId, const ApiError& error);
    void saveComplete(int connectionId, const std::string& requestId, const std::string& itemId);

    // Sets the id last, serialises, sends, then zeroes the text, the bytes and the strings of answer.
    void reply(int connectionId, const std::string& requestId, Json& answer);
    void replyError(int connectionId, const std::string& requestId, const char* code, const std::string& message);
    void broadcast(Json& event);
    void sendTo(int connectionId, Json& message);

    bool vaultUnlocked() const;
    Json activeAccount() const;
    Json vaultStateResult() const;
    BridgeQuestion makeQuestion(const VaultItem& item, QuestionKind kind, const std::optional<QString>& pageUrl) const;
    Json summaries(const std::vector<const VaultItem*>& items, const std::vector<QString>& qualities) const;
    const VaultItem* findLogin(const std::string& id) const;
    std::int64_t now() const;

    AppController& controller;
    BridgeUi& ui;
    std::map<int, Connection> connections;
    int nextConnectionId = 1;
    std::deque<PendingQuestion> questions;
    PendingQuestion current;
    bool hasCurrent = false;
    std::uint64_t nextSerial = 1;
    QTimer questionTimer;
    QTimer unlockTimer;
    std::vector<UnlockWaiter> unlockWaiters;
    std::map<std::string, std::int32_t> itemVersions;
    bool snapshotTaken = false;
    bool wasUnlocked = false;
    QElapsedTimer elapsed;
    Clock clock;
    const int questionTimeoutMs;
    const int unlockTimeoutMs;

    LoginUrlIndex urlIndex;

    // Answer functions handed to the prompts check it, so a prompt outliving the service is harmless.
    std::shared_ptr<BridgeService*> self = std::make_shared<BridgeService*>(this);
};

} // namespace qh::client
