#include "client/bridge/bridge_service.h"

#include "client/access/error_messages.h"
#include "client/bridge/bridge_ui.h"
#include "client/core/app_controller.h"
#include "bridge-common/qt_wipe.h"
#include "client/items/totp.h"
#include "client/items/url_match.h"
#include "crypto/base64.h"
#include "crypto/crypto_error.h"
#include "crypto/random.h"
#include "crypto/sealed_box.h"
#include "crypto/wipe.h"
#include "vault/item_display.h"
#include "vault/item_type.h"
#include "vault/password_generator.h"

#include <QUrl>

#include <algorithm>
#include <array>
#include <set>
#include <sodium.h>
#include <string_view>
#include <utility>

namespace qh::client {

namespace {

using Json = vault::OrderedJson;

constexpr auto lockedMessage = "The vault is locked.";
constexpr auto expiredSaveMessage = "That save has expired. Try again.";
constexpr auto saveFallback = "Couldn't save the login.";
constexpr int defaultLimit = 10;
constexpr int maxLimit = 50;

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 8-4-4-4-12 hexadecimal digits.
bool isRequestId(const std::string& id)
{
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !isHex(id[i])) {
            return false;
        }
    }
    return true;
}

// A JSON integer within [low, high]; fractions, strings and out-of-range values give nothing.
std::optional<std::int64_t> integerIn(const Json& value, std::int64_t low, std::int64_t high)
{
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        const auto unsignedNumber = value.get<std::uint64_t>();
        if (unsignedNumber > std::uint64_t(high)) {
            return std::nullopt;
        }
        number = std::int64_t(unsignedNumber);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    if (number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

const Json* member(const Json& object, const char* name)
{
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

bool boolOr(const Json& object, const char* name, bool fallback)
{
    const Json* value = member(object, name);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<std::string> stringOf(const Json& object, const char* name)
{
    const Json* value = member(object, name);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// Absent means the default; anything but an integer from 1 to 50 is refused.
std::optional<int> limitOf(const Json& object)
{
    const Json* value = member(object, "limit");
    if (!value) {
        return defaultLimit;
    }
    const auto limit = integerIn(*value, 1, maxLimit);
    return limit ? std::optional<int>(int(*limit)) : std::nullopt;
}

std::int64_t lastUsedMs(const VaultItem& item)
{
    return item.lastUsedAt && item.lastUsedAt->isValid() ? item.lastUsedAt->toMSecsSinceEpoch() : 0;
}

QString payloadText(const VaultItem& item, const char* key)
{
    const auto value = item.payload.string(key);
    return value ? QString::fromStdString(*value) : QString();
}

// Sets the member to the password through a transient copy, zeroed at once.
void setPassword(vault::ItemPayload& payload, const crypto::SecureMemory<char>& password)
{
    std::optional<std::string> text(std::in_place, password.data, std::size_t(password.count));
    payload.setString("password", text);
    crypto::wipe(*text);
}

// "sess_" and 32 lowercase hexadecimal digits.
std::string newSessionId()
{
    std::array<unsigned char, 16> random{};
    crypto::randomBytes(random);
    std::array<char, 2 * random.size() + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    return "sess_" + std::string(hex.data(), 2 * random.size());
}

} // namespace

BridgeService::BridgeService(AppController& controller, BridgeUi& ui, QObject* parent)
    : BridgeService(controller, ui, Options{}, parent)
{}

BridgeService::BridgeService(AppController& controller, BridgeUi& ui, Options options, QObject* parent)
    : QObject(parent)
    , controller(controller)
    , ui(ui)
    , clock(std::move(options.clock))
    , questionTimeoutMs(options.questionTimeoutMs)
    , unlockTimeoutMs(options.unlockTimeoutMs)
{
    elapsed.start();
    questionTimer.setSingleShot(true);
    unlockTimer.setSingleShot(true);
    connect(&questionTimer, &QTimer::timeout, this, &BridgeService::onQuestionTimeout);
    connect(&unlockTimer, &QTimer::timeout, this, &BridgeService::onUnlockTimeout);
    connect(&controller, &AppController::phaseChanged, this, &BridgeService::onPhaseChanged);
    connect(&controller.store(), &VaultStore::changed, this, &BridgeService::onStoreChanged);
    controller.store().observeSnapshots(urlIndex.snapshotObserver());
    wasUnlocked = vaultUnlocked();
    onStoreChanged();
}

BridgeService::~BridgeService()
{
    *self = nullptr;
    questionTimer.stop();
    if (hasCurrent) {
        hasCurrent = false;
        ui.dismiss();
    }
}

int BridgeService::openConnection(Send send)
{
    const int id = nextConnectionId++;
    connections[id].send = std::move(send);
    return id;
}

void BridgeService::closeConnection(int connectionId)
{
    if (connections.erase(connectionId) == 0) {
        return;
    }
    std::erase_if(questions, [connectionId](const PendingQuestion& q) { return q.connectionId == connectionId; });
    std::erase_if(unlockWaiters, [connectionId](const UnlockWaiter& w) { return w.connectionId == connectionId; });
    if (hasCurrent && current.connectionId == connectionId) {
        hasCurrent = false;
        current = {};
        questionTimer.stop();
        ui.dismiss();
        nextQuestion();
    }
}

void BridgeService::handleMessage(int connectionId, const QByteArray& payload)
{
    const auto connection = connections.find(connectionId);
    if (connection == connections.end()) {
        return;
    }
    Json body;
    try {
        body = vault::parseJson(std::string_view(payload.constData(), std::size_t(payload.size())));
    } catch (const std::exception&) {
        return;
    }
    if (!body.is_object()) {
        return;
    }
    const auto id = stringOf(body, "id");
    const auto type = stringOf(body, "type");
    if (!id || !isRequestId(*id) || !type) {
        return; // an answer needs the id
    }
    const Json* versionValue = member(body, "version");
    const auto version = versionValue ? integerIn(*versionValue, 1, 99) : std::nullopt;
    if (!version) {
        replyError(connectionId, *id, "validation_error", "The version is missing or out of range.");
        return;
    }
    const bool handshake = *type == "handshake";
    if (!handshake && *version != 1) {
        replyError(connectionId, *id, "protocol_version_mismatch", "This version of the protocol isn't supported.");
        return;
    }
    if (!handshake && !connection->second.handshaken) {
        replyError(connectionId, *id, "validation_error", "Handshake first.");
        return;
    }
    const Request request{connectionId, *id, body};
    if (handshake) {
        onHandshake(request);
        return;
    }

    Connection& peer = connection->second;
    const std::int64_t stamp = now();
    for (auto* stamps : {&peer.recentRequests, &peer.recentSensitive}) {
        while (!stamps->empty() && stamp - stamps->front() >= requestWindowMs) {
            stamps->pop_front();
        }
    }
    const bool sensitive = *type == "reveal" || *type == "totp" || *type == "save_phase1" || *type == "save_phase2";
    if (peer.recentRequests.size() >= maxRequestsPerWindow ||
        (sensitive && peer.recentSensitive.size() >= maxSensitivePerWindow)) {
        replyError(connectionId, *id, "rate_limited", "Too many requests. Try again in a minute.");
        return;
    }
    peer.recentRequests.push_back(stamp);
    if (sensitive) {
        peer.recentSensitive.push_back(stamp);
    }

    if (*type == "lookup") {
        onLookup(request);
    } else if (*type == "list_recent") {
        onListRecent(request);
    } else if (*type == "reveal") {
        onReveal(request);
    } else if (*type == "totp") {
        onTotp(request);
    } else if (*type == "save_phase1") {
        onSavePhase1(request);
    } else if (*type == "save_phase2") {
        onSavePhase2(request);
    } else if (*type == "generate") {
        onGenerate(request);
    } else if (*type == "vault_state") {
        onVaultState(request);
    } else {
        replyError(connectionId, *id, "not_implemented", "Unknown operation.");
    }
}

void BridgeService::onHandshake(const Request& request)
{
    connections.at(request.connectionId).handshaken = true;
    Json answer = Json::object();
    answer["type"] = "handshake_ack";
    answer["version"] = 1;
    answer["host_version"] = "1.0.0";
    answer["main_process_running"] = true;
    answer["vault_unlocked"] = vaultUnlocked();
    answer["supported_operations"] = Json::array({"handshake", "lookup", "list_recent", "reveal", "save_phase1",
                                                  "save_phase2", "generate", "totp", "vault_state"});
    answer["negotiated_protocol_version"] = 1;
    answer["active_account"] = activeAccount();
    reply(request.connectionId, request.id, answer);
}

void BridgeService::onLookup(const Request& request)
{
    const auto url = stringOf(request.body, "url");
    const auto limit = limitOf(request.body);
    const QString pageUrl = url ? QString::fromStdString(*url) : QString();
    if (!url || !validPageUrl(pageUrl) || !limit) {
        replyError(request.connectionId, request.id, "validation_error",
                   "A valid url is required, and limit must be 1 to 50.");
        return;
    }
    if (!vaultUnlocked()) {
        replyError(request.connectionId, request.id, "vault_locked", lockedMessage);
        return;
    }
    const bool includeSubdomains = boolOr(request.body, "include_subdomains", true);
    const std::vector<VaultItem>& items = controller.store().items();
    const QString pageHost = QUrl(pageUrl, QUrl::StrictMode).host(QUrl::FullyDecoded).toLower();
    const std::vector<std::size_t> candidates = urlIndex.candidates(items, pageHost);

    struct Found
    {
        const VaultItem* item;
        UrlMatch quality;
        std::int64_t lastUsed;
    };
    std::vector<Found> found;
    for (const std::size_t index : candidates) {
        const VaultItem& item = items[index];
        const UrlMatch quality = matchUrl(payloadText(item, "url"), pageUrl, includeSubdomains);
        if (quality != UrlMatch::None) {
            found.push_back({&item, quality, lastUsedMs(item)});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.quality != b.quality) {
            return int(a.quality) < int(b.quality);
        }
        return a.lastUsed > b.lastUsed;
    });
    if (found.size() > std::size_t(*limit)) {
        found.resize(std::size_t(*limit));
    }
    std::vector<const VaultItem*> kept;
    std::vector<QString> qualities;
    for (const Found& entry : found) {
        kept.push_back(entry.item);
        qualities.push_back(urlMatchName(entry.quality));
    }
    Json answer = Json::object();
    answer["type"] = "lookup_result";
    answer["version"] = 1;
    answer["items"] = summaries(kept, qualities);
    reply(request.connectionId, request.id, answer);
}

void BridgeService::onListRecent(const Request& request)
{
    const auto limit = limitOf(request.body);
    if (!limit) {
        replyError(request.connectionId, request.id, "validation_error", "limit must be 1 to 50.");
        return;
    }
    if (!vaultUnlocked()) {
        replyError(request.connectionId, request.id, "vault_locked", lockedMessage);
        return;
    }
    std::vector<std::pair<const VaultItem*, std::int64_t>> logins;
    for (const VaultItem& item : controller.store().items()) {
        if (item.type == std::int32_t(vault::ItemType::Login)) {
            logins.emplace_back(&item, lastUsedMs(item));
        }
    }
    const std::size_t count = std::min(logins.size(), std::size_t(*limit));
    // Stable: a partial sort would not keep store order among equal times.
    std::stable_sort(logins.begin(), logins.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<const VaultItem*> kept;
    for (std::size_t i = 0; i < count; ++i) {
        kept.push_back(logins[i].first);
    }
    Json answer = Json::object();
    answer["type"] = "list_recent_result";
    answer["version"] = 1;
    answer["items"] = summaries(kept, std::vector<QString>(kept.size(), urlMatchName(UrlMatch::None)));
    reply(request.connectionId, request.id, answer);
}

void BridgeService::onReveal(const Request& request)
{
    static const std::set<std::string> purposes{"autofill", "save", "context", "totp"};
    const auto itemId = stringOf(request.body, "item_id");
    const auto purpose = stringOf(request.body, "purpose");
    const Json* fields = member(request.body, "fields");
    bool valid = itemId && !itemId->empty() && purpose && purposes.count(*purpose) != 0 && fields &&
                 fields->is_array() && !fields->empty();
    bool wantUsername = false;
    bool wantPassword = false;
    bool wantTotp = false;
    if (valid) {
        for (const Json& field : *fields) {
            const std::string name = field.is_string() ? field.get<std::string>() : std::string();
            wantUsername = wantUsername || name == "username";
            wantPassword = wantPassword || name == "password";
            wantTotp = wantTotp || name == "totp";
            valid = valid && (name == "username" || name == "password" || name == "totp");
        }
    }
    std::optional<QString> pageUrl;
    if (const Json* url = member(request.body, "url"); valid && url) {
        pageUrl = url->is_string() ? validPageUrl(QString::fromStdString(url->get<std::string>())) : std::nullopt;
        valid = pageUrl.has_value();
    }
    if (!valid) {
        replyError(request.connectionId, request.id, "validation_error", "item_id, purpose and fields are required.");
        return;
    }
    if (!vaultUnlocked()) {
        replyError(request.connectionId, request.id, "vault_locked", lockedMessage);
        return;
    }
    const VaultItem* item = findLogin(*itemId);
    if (!item) {
        replyError(request.connectionId, request.id, "not_found", "No such login.");
        return;
    }
    if (!wantPassword && !wantTotp) {
        revealNow(request.connectionId, request.id, *itemId, wantUsername, false, false);
        return;
    }
    const QuestionKind kind = wantPassword ? QuestionKind::FillPassword : QuestionKind::UseOneTimeCode;
    ask(request.connectionId, request.id, makeQuestion(*item, kind, pageUrl),
        [this, connectionId = request.connectionId, requestId = request.id, id = *itemId, wantUsername, wantPassword,
         wantTotp] { revealNow(connectionId, requestId, id, wantUsername, wantPassword, wantTotp); });
}

void BridgeService::revealNow(int connectionId, const std::string& requestId, const std::string& itemId,
                              bool wantUsername, bool wantPassword, bool wantTotp)
{
    const VaultItem* item = findLogin(itemId);
    if (!item) {
        replyError(connectionId, requestId, "not_found", "No such login.");
        return;
    }
    if (connections.count(connectionId) == 0) {
        return;
    }
    Json answer = Json::object();
    vault::reserveMembers(answer, 7);
    answer["type"] = "reveal_result";
    answer["item_id"] = itemId;
    if (wantUsername) {
        answer["username"] = item->payload.string("username").value_or(std::string());
    }
    if (wantPassword) {
        if (auto password = item->payload.string("password")) {
            answer["password"] = *password;
            crypto::wipe(*password);
        }
    }
    if (wantTotp) {
        if (auto code = currentTotp(*item)) {
            answer["totp_code"] = code->code.toStdString();
            answer["totp_seconds_remaining"] = code->secondsRemaining;
            wipe(code->code);
        }
    }
    reply(connectionId, requestId, answer);
    controller.store().touch(itemId);
}

void BridgeService::onTotp(const Request& request)
{
    const auto itemId = stringOf(request.body, "item_id");
    if (!itemId || itemId->empty()) {
        replyError(request.connectionId, request.id, "validation_error", "item_id is required.");
        return;
    }
    if (!vaultUnlocked()) {
        replyError(request.connectionId, request.id, "vault_locked", lockedMessage);
        return;
    }
    const VaultItem* item = controller.store().find(*itemId);
    if (!item || !currentTotp(*item)) {
        replyError(request.connectionId, request.id, "not_found", "That item has no one-time code.");
        return;
    }
    ask(request.connectionId, request.id, makeQuestion(*item, QuestionKind::UseOneTimeCode, std::nullopt),
        [this, connectionId = request.connectionId, requestId = request.id, id = *itemId] {
            sendTotp(connectionId, requestId, id);
        });
}

void BridgeService::sendTotp(int connectionId, const std::string& requestId, const std::string& itemId)
{
    const VaultItem* item = controller.store().find(itemId);
    auto code = item ? currentTotp(*item) : std::nullopt;
    if (!code) {
        replyError(connectionId, requestId, "not_found", "That item has no one-time code.");
        return;
    }
    Json answer = Json::object();
    answer["type"] = "totp_result";
    answer["totp_code"] = code->code.toStdString();
    answer["totp_seconds_remaining"] = code->secondsRemaining;
    wipe(code->code);
    const bool delivered = connections.count(connectionId) != 0;
    reply(connectionId, requestId, answer);
    if (delivered) {
        controller.store().touch(itemId);
    }
}

void BridgeService::onSavePhase1(const Request& request)
{
    const auto url = stringOf(request.body, "url");
    const auto username = stringOf(request.body, "username");
    const auto name = stringOf(request.body, "name");
    const Json* isUpdate = member(request.body, "is_update");
    const QString pageUrl = url ? QString::fromStdString(*url) : QString();
    if (!url || !validPageUrl(pageUrl) || !username || !name || name->empty() || !isUpdate || !isUpdate->is_boolean()) {
        replyError(request.connectionId, request.id, "validation_error",
                   "url, username, name and is_update are required.");
        return;
    }
    if (!vaultUnlocked()) {
        replyError(request.connectionId, request.id, "vault_locked", lockedMessage);
        return;
    }
    if (const QString reason = controller.readOnlyReason(); !reason.isEmpty()) {
        replyError(request.connectionId, request.id, "internal_error", reason.toStdString());
        return;
    }
    SaveSession session;
    session.url = *url;
    session.username = *username;
    session.name = *name;
    if (auto folderId = stringOf(request.body, "folder_id"); folderId && !folderId->empty()) {
        session.folderId = std::move(folderId);
    }
    BridgeQuestion question;
    if (isUpdate->get<bool>()) {
        const auto existingId = stringOf(request.body, "existing_item_id");
        const VaultItem* item = existingId && !existingId->empty() ? findLogin(*existingId) : nullptr;
        if (!item) {
            replyError(request.connectionId, request.id, "not_found", "No such login to update.");
            return;
        }
        session.existingItemId = existingId;
        // The saved login's own title and user name: the user decides which login changes.
        question = makeQuestion(*item, QuestionKind::UpdateLogin, pageUrl);
    } else {
        question.kind = QuestionKind::SaveLogin;
        question.itemName = QString::fromStdString(*name);
        question.username = QString::fromStdString(*username);
        question.pageHost = QUrl(pageUrl, QUrl::StrictMode).host(QUrl::FullyDecoded).toLower();
    }
    // Shared: a std::function must be copyable, and the session holds guarded memory only once made.
    auto pending = std::make_shared<SaveSession>(std::move(session));
    ask(request.connectionId, request.id, std::move(question),
        [this, connectionId = request.connectionId, requestId = request.id, pending] {
            openSaveSession(connectionId, requestId, std::move(*pending));
        });
}

void BridgeService::openSaveSession(int connectionId, const std::string& requestId, SaveSession session)
{
    const auto connection = connections.find(connectionId);
    if (connection == connections.end()) {
        return;
    }
    auto& sessions = connection->second.saveSessions;
    const std::int64_t stamp = now();
    std::erase_if(sessions,
                  [stamp](const auto& entry) { return stamp - entry.second.createdAt > saveSessionLifetimeMs; });
    if (sessions.size() >= maxSaveSessions) {
        replyError(connectionId, requestId, "rate_limited", "Too many saves at once.");
        return;
    }
    session.secretKey = crypto::SecureMemory<unsigned char>(crypto::sealedBoxKeyBytes);
    crypto::randomBytes(std::span(session.secretKey.data, session.secretKey.bytes));
    session.publicKey = crypto::sealedBoxPublicKey(crypto::ByteSpan(session.secretKey.data, session.secretKey.bytes));
    session.createdAt = stamp;
    const std::string sessionId = newSessionId();
    Json answer = Json::object();
    answer["type"] = "save_phase1_response";
    answer["session_id"] = sessionId;
    answer["ephemeral_public_key"] = crypto::base64Encode(session.publicKey);
    sessions.emplace(sessionId, std::move(session));
    reply(connectionId, requestId, answer);
}

void BridgeService::onSavePhase2(const Request& request)
{
    const auto sessionId = stringOf(request.body, "session_id");
    const auto sealedText = stringOf(request.body, "encrypted_password");
    if (!sessionId || sessionId->empty() || !sealedText || sealedText->empty()) {
        replyError(request.connectionId, request.id, "validation_error",
                   "session_id and encrypted_password are required.");
        return;
    }
    if (!vaultUnlocked()) {
        replyError(request.connectionId, request.id, "vault_locked", lockedMessage);
        return;
    }
    auto& sessions = connections.at(request.connectionId).saveSessions;
    auto found = sessions.extract(*sessionId); // used once, whatever follows
    if (found.empty() || now() - found.mapped().createdAt > saveSessionLifetimeMs) {
        replyError(request.connectionId, request.id, "session_expired", expiredSaveMessage);
        return;
    }
    SaveSession session = std::move(found.mapped());
    SavedPassword password = openPassword(*sealedText, session);
    session.secretKey = {};
    if (!password) {
        replyError(request.connectionId, request.id, "validation_error", "The password couldn't be read.");
        return;
    }
    finishSave(request.connectionId, request.id, session, std::move(password));
}

BridgeService::SavedPassword BridgeService::openPassword(const std::string& sealedText, const SaveSession& session)
{
    crypto::Bytes sealed;
    try {
        sealed = crypto::base64Decode(sealedText);
    } catch (const crypto::CryptoError&) {
        return nullptr;
    }
    std::optional<std::string> opened = crypto::openSealedBox(
        crypto::ByteSpan(session.secretKey.data, session.secretKey.bytes), session.publicKey, sealed);
    if (!opened) {
        return nullptr;
    }
    SavedPassword password;
    if (!opened->empty()) {
        auto held = std::make_shared<crypto::SecureMemory<char>>(opened->size());
        std::copy(opened->begin(), opened->end(), held->data);
        password = std::move(held);
    }
    crypto::wipe(*opened);
    return password;
}

void BridgeService::finishSave(int connectionId, const std::string& requestId, const SaveSession& session,
                               SavedPassword password)
{
    VaultStore& store = controller.store();
    if (session.existingItemId) {
        const VaultItem* item = findLogin(*session.existingItemId);
        if (!item) {
            replyError(connectionId, requestId, "not_found", "No such login to update.");
            return;
        }
        sendUpdate(connectionId, requestId, *item, session.username, std::move(password), 1);
        return;
    }
    // Built member by member in this order: a text round trip would leave the password in the parser's buffers.
    vault::ItemPayload payload = vault::ItemPayload::blank(vault::ItemType::Login);
    payload.setString("name", session.name);
    payload.setString("username", session.username);
    setPassword(payload, *password);
    password.reset();
    payload.setString("url", session.url);
    std::optional<std::string> folderId;
    const auto& folders = store.folders();
    if (session.folderId && std::any_of(folders.begin(), folders.end(),
                                        [&](const Folder& folder) { return folder.id == *session.folderId; })) {
        folderId = session.folderId;
    }
    store.createItem(payload, vault::ItemType::Login, folderId, false,
                     [weak = std::weak_ptr<BridgeService*>(self), connectionId, requestId](Result<VaultItem> result) {
                         const auto alive = weak.lock();
                         if (!alive || !*alive) {
                             return;
                         }
                         if (result) {
                             (*alive)->saveComplete(connectionId, requestId, result.value().id);
                         } else {
                             (*alive)->saveFailed(connectionId, requestId, result.error());
                         }
                     });
}

void BridgeService::sendUpdate(int connectionId, const std::string& requestId, const VaultItem& item,
                               const std::string& username, SavedPassword password, int attempt)
{
    vault::ItemPayload payload = item.payload;
    setPassword(payload, *password);
    payload.setString("username", username);
    controller.store().updateItem(
        item.id, payload, item.version, item.folderId, item.isFavorite,
        [weak = std::weak_ptr<BridgeService*>(self), connectionId, requestId, itemId = item.id, username,
         password = std::move(password), attempt](Result<VaultItem> result) {
            const auto alive = weak.lock();
            if (!alive || !*alive) {
                return;
            }
            BridgeService& service = **alive;
            if (result) {
                service.saveComplete(connectionId, requestId, result.value().id);
                return;
            }
            // Someone changed the login meanwhile: write on top of their copy once, keeping their other fields.
            if (result.error().status != 409 || attempt != 1) {
                service.saveFailed(connectionId, requestId, result.error());
                return;
            }
            if (service.connections.count(connectionId) == 0) {
                return; // nobody waits for the retry any more
            }
            service.controller.store().latest(
                itemId, [weak, connectionId, requestId, username, password](Result<std::optional<VaultItem>> latest) {
                    const auto stillAlive = weak.lock();
                    if (!stillAlive || !*stillAlive) {
                        return;
                    }
                    BridgeService& again = **stillAlive;
                    if (!latest) {
                        again.replyError(connectionId, requestId, "internal_error", saveFallback);
                    } else if (!latest.value()) {
                        again.replyError(connectionId, requestId, "not_found", "That login has been deleted.");
                    } else if (again.connections.count(connectionId) != 0) {
                        again.sendUpdate(connectionId, requestId, *latest.value(), username, password, 2);
                    }
                });
        });
}

void BridgeService::saveFailed(int connectionId, const std::string& requestId, const ApiError& error)
{
    const QString message =
        error.network ? error.message : errorMessageFor(error.status, error.body, QString::fromLatin1(saveFallback));
    replyError(connectionId, requestId, "internal_error", message.toStdString());
}

void BridgeService::saveComplete(int connectionId, const std::string& requestId, const std::string& itemId)
{
    Json answer = Json::object();
    answer["type"] = "save_complete";
    answer["item_id"] = itemId;
    answer["success"] = true;
    reply(connectionId, requestId, answer);
}

void BridgeService::onGenerate(const Request& request)
{
    const Json& body = request.body;
    QString password;
    if (!boolOr(body, "use_words", false)) {
        vault::PasswordOptions options;
        options.length = 20;
        if (const Json* length = member(body, "length"); length && length->is_number_integer()) {
            const auto accepted = integerIn(*length, 4, 128);
            if (!accepted) {
                replyError(request.connectionId, request.id, "validation_error", "length must be 4 to 128.");
                return;
            }
            options.length = std::int32_t(*accepted);
        }
        options.length = std::clamp(options.length, 8, 128);
        options.uppercase = boolOr(body, "use_uppercase", true);
        options.lowercase = boolOr(body, "use_lowercase", true);
        options.digits = boolOr(body, "use_numbers", true);
        options.symbols = boolOr(body, "use_symbols", true);
        options.avoidAmbiguous = boolOr(body, "avoid_ambiguous", false);
        if (!options.uppercase && !options.lowercase && !options.digits && !options.symbols) {
            replyError(request.connectionId, request.id, "validation_error", "Choose at least one kind of character.");
            return;
        }
        password = vault::generatePassword(options);
    } else {
        vault::PassphraseOptions options;
        if (const Json* count = member(body, "word_count"); count && count->is_number_integer()) {
            options.words = count->is_number_unsigned()
                                ? std::int32_t(std::min<std::uint64_t>(count->get<std::uint64_t>(), 10))
                                : std::int32_t(std::max<std::int64_t>(count->get<std::int64_t>(), 3));
        }
        options.words = std::clamp(options.words, 3, 10);
        const std::string separator = stringOf(body, "word_separator").value_or("-");
        options.separator = separator == "_"   ? vault::WordSeparator::Underscore
                            : separator == "." ? vault::WordSeparator::Dot
                            : separator == " " ? vault::WordSeparator::Space
                                               : vault::WordSeparator::Hyphen;
        options.capitalize = true;
        options.addDigits = true;
        password = vault::generatePassphrase(options);
    }
    Json answer = Json::object();
    answer["type"] = "generate_result";
    answer["password"] = password.toStdString();
    wipe(password);
    reply(request.connectionId, request.id, answer);
}

void BridgeService::onVaultState(const Request& request)
{
    const std::string action = stringOf(request.body, "action").value_or(std::string());
    if (action != "query" && action != "lock" && action != "unlock") {
        replyError(request.connectionId, request.id, "validation_error", "action must be query, lock or unlock.");
        return;
    }
    if (action == "query") {
        Json answer = vaultStateResult();
        reply(request.connectionId, request.id, answer);
    } else if (action == "lock") {
        const bool unlocked = vaultUnlocked();
        Json answer = vaultStateResult();
        answer["vault_unlocked"] = false;
        reply(request.connectionId, request.id, answer);
        if (unlocked) {
            controller.lock(QString());
        }
    } else if (vaultUnlocked()) {
        Json answer = vaultStateResult();
        reply(request.connectionId, request.id, answer);
    } else {
        unlockWaiters.push_back({request.connectionId, request.id, now()});
        unlockTimer.start(unlockTimeoutMs);
        ui.bringToFront();
    }
}

void BridgeService::ask(int connectionId, const std::string& requestId, BridgeQuestion question,
                        std::function<void()> onAllow)
{
    if (questions.size() >= maxWaitingQuestions) {
        replyError(connectionId, requestId, "rate_limited", "Too many requests are waiting for you to answer.");
        return;
    }
    questions.push_back({connectionId, requestId, std::move(question), std::move(onAllow), now(), nextSerial++});
    nextQuestion();
}

void BridgeService::nextQuestion()
{
    while (!hasCurrent && !questions.empty()) {
        PendingQuestion next = std::move(questions.front());
        questions.pop_front();
        const std::int64_t remaining = next.queuedAt + questionTimeoutMs - now();
        if (remaining <= 0) {
            replyError(next.connectionId, next.requestId, "confirmation_timeout", "No answer in time.");
            continue;
        }
        current = std::move(next);
        hasCurrent = true;
        questionTimer.start(int(remaining));
        // The answer names its question: a late answer from a prompt already taken away must not
        // decide for the question shown after it.
        const BridgeQuestion shown = current.question; // the answer may come before ask returns
        ui.ask(shown, [weak = std::weak_ptr<BridgeService*>(self), serial = current.serial](bool allow) {
            if (const auto alive = weak.lock(); alive && *alive) {
                (*alive)->answerQuestion(serial, allow);
            }
        });
        return;
    }
}

void BridgeService::answerQuestion(std::uint64_t serial, bool allow)
{
    if (!hasCurrent || current.serial != serial) {
        return;
    }
    questionTimer.stop();
    PendingQuestion answered = std::move(current);
    current = {};
    hasCurrent = false;
    if (!vaultUnlocked()) {
        replyError(answered.connectionId, answered.requestId, "vault_locked", lockedMessage);
    } else if (allow) {
        answered.onAllow();
    } else {
        replyError(answered.connectionId, answered.requestId, "user_denied", "Denied in Tarnwick Passwords.");
    }
    nextQuestion();
}

void BridgeService::onQuestionTimeout()
{
    if (!hasCurrent) {
        return;
    }
    PendingQuestion expired = std::move(current);
    current = {};
    hasCurrent = false;
    ui.dismiss();
    replyError(expired.connectionId, expired.requestId, "confirmation_timeout", "No answer in time.");
    nextQuestion();
}

void BridgeService::onUnlockTimeout()
{
    const std::vector<UnlockWaiter> waiters = std::exchange(unlockWaiters, {});
    for (const UnlockWaiter& waiter : waiters) {
        replyError(waiter.connectionId, waiter.requestId, "confirmation_timeout", "The vault wasn't unlocked in time.");
    }
}

void BridgeService::onPhaseChanged()
{
    const bool unlocked = vaultUnlocked();
    if (unlocked == wasUnlocked) {
        return;
    }
    wasUnlocked = unlocked;
    if (unlocked) {
        Json event = Json::object();
        event["type"] = "vault_unlocked";
        event["active_account"] = activeAccount();
        broadcast(event);
        unlockTimer.stop();
        const std::vector<UnlockWaiter> waiters = std::exchange(unlockWaiters, {});
        for (const UnlockWaiter& waiter : waiters) {
            Json answer = vaultStateResult();
            reply(waiter.connectionId, waiter.requestId, answer);
        }
        return;
    }
    questionTimer.stop();
    if (hasCurrent) {
        PendingQuestion shown = std::move(current);
        current = {};
        hasCurrent = false;
        ui.dismiss();
        replyError(shown.connectionId, shown.requestId, "vault_locked", lockedMessage);
    }
    const std::deque<PendingQuestion> waiting = std::exchange(questions, {});
    for (const PendingQuestion& question : waiting) {
        replyError(question.connectionId, question.requestId, "vault_locked", lockedMessage);
    }
    for (auto& [id, connection] : connections) {
        connection.saveSessions.clear();
    }
    itemVersions.clear();
    snapshotTaken = false;
    urlIndex.clear();
    Json event = Json::object();
    event["type"] = "vault_locked";
    broadcast(event);
}

void BridgeService::onStoreChanged()
{
    urlIndex.invalidate();
    if (!vaultUnlocked()) {
        return;
    }
    std::map<std::string, std::int32_t> versions;
    for (const VaultItem& item : controller.store().items()) {
        versions.emplace(item.id, item.version);
    }
    if (controller.store().importing() || !snapshotTaken) {
        itemVersions = std::move(versions);
        snapshotTaken = !itemVersions.empty();
        return;
    }
    std::vector<std::string> changedIds;
    for (const auto& [id, version] : versions) {
        const auto before = itemVersions.find(id);
        if (before == itemVersions.end() || before->second != version) {
            changedIds.push_back(id);
        }
    }
    for (const auto& [id, version] : itemVersions) {
        if (versions.count(id) == 0) {
            changedIds.push_back(id);
        }
    }
    itemVersions = std::move(versions);
    if (changedIds.size() > maxChangeNotices) {
        changedIds.resize(maxChangeNotices);
    }
    for (const std::string& id : changedIds) {
        Json event = Json::object();
        event["type"] = "item_changed";
        event["item_id"] = id;
        broadcast(event);
    }
}

void BridgeService::reply(int connectionId, const std::string& requestId, Json& answer)
{
    answer["id"] = requestId;
    sendTo(connectionId, answer);
    vault::wipeStrings(answer);
}

void BridgeService::replyError(int connectionId, const std::string& requestId, const char* code,
                               const std::string& message)
{
    Json answer = Json::object();
    answer["type"] = "error";
    answer["error"] = Json{{"code", code}, {"message", message}};
    reply(connectionId, requestId, answer);
}

void BridgeService::broadcast(Json& event)
{
    std::vector<int> receivers;
    for (const auto& [id, connection] : connections) {
        if (connection.handshaken) {
            receivers.push_back(id);
        }
    }
    for (const int id : receivers) {
        sendTo(id, event);
    }
    vault::wipeStrings(event);
}

void BridgeService::sendTo(int connectionId, Json& message)
{
    const auto connection = connections.find(connectionId);
    if (connection != connections.end()) {
        std::string text = vault::dumpJson(message);
        QByteArray bytes(text.data(), qsizetype(text.size()));
        crypto::wipe(text);
        // A copy: sending may end the connection, and with it the function being called.
        const Send send = connection->second.send;
        send(bytes);
        wipe(bytes);
    }
}

bool BridgeService::vaultUnlocked() const
{
    return controller.state().phase == Phase::Unlocked && controller.session().hasKeys();
}

BridgeService::Json BridgeService::activeAccount() const
{
    const auto accountId = controller.accountId();
    const QString email = controller.displayEmail();
    if (!accountId || accountId->isEmpty() || email.isEmpty()) {
        return nullptr;
    }
    return Json{{"account_id", accountId->toStdString()}, {"email", email.toStdString()}};
}

BridgeService::Json BridgeService::vaultStateResult() const
{
    Json answer = Json::object();
    answer["type"] = "vault_state_result";
    answer["vault_unlocked"] = vaultUnlocked();
    answer["main_process_running"] = true;
    answer["active_account"] = activeAccount();
    return answer;
}

BridgeQuestion BridgeService::makeQuestion(const VaultItem& item, QuestionKind kind,
                                           const std::optional<QString>& pageUrl) const
{
    BridgeQuestion question;
    question.kind = kind;
    question.itemName = itemTitle(item);
    question.username = payloadText(item, "username");
    const QString itemUrl = payloadText(item, "url");
    if (const auto normalized = normalizeUrl(itemUrl)) {
        question.itemHost = normalized->host(QUrl::FullyDecoded).toLower();
    }
    if (pageUrl) {
        question.pageHost = QUrl(*pageUrl, QUrl::StrictMode).host(QUrl::FullyDecoded).toLower();
        const UrlMatch match = matchUrl(itemUrl, *pageUrl, true);
        question.hostMismatch = match == UrlMatch::Fuzzy || match == UrlMatch::None;
    }
    return question;
}

BridgeService::Json BridgeService::summaries(const std::vector<const VaultItem*>& items,
                                             const std::vector<QString>& qualities) const
{
    struct Flags
    {
        bool compromised = false;
        bool weak = false;
        bool reused = false;
    };
    const auto& report = controller.watchtower().report();
    std::unordered_map<std::string, Flags> flags;
    if (report) {
        for (const VaultItem* item : items) {
            flags.emplace(item->id, Flags{});
        }
        for (const watchtower::Finding& finding : report->findings) {
            const auto entry = flags.find(finding.itemId);
            if (entry == flags.end()) {
                continue;
            }
            entry->second.compromised |= finding.kind == watchtower::FindingKind::Compromised;
            entry->second.weak |= finding.kind == watchtower::FindingKind::Weak;
            entry->second.reused |= finding.kind == watchtower::FindingKind::Reused;
        }
    }
    const auto accountId = controller.accountId();
    const std::string account = accountId && !accountId->isEmpty() ? accountId->toStdString() : "unknown";
    Json list = Json::array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const VaultItem& item = *items[i];
        Json summary = Json::object();
        summary["id"] = item.id;
        summary["name"] = itemTitle(item).toStdString();
        summary["username"] = item.payload.string("username").value_or(std::string());
        if (const auto url = normalizeUrl(payloadText(item, "url"))) {
            summary["url"] = url->toString(QUrl::FullyEncoded).toStdString();
        }
        summary["url_match_quality"] = qualities[i].toStdString();
        summary["favorite"] = item.isFavorite;
        summary["has_totp"] = !item.payload.string("totp").value_or(std::string()).empty();
        summary["last_used_at"] = lastUsedMs(item);
        summary["account_id"] = account;
        if (report) {
            const Flags& flag = flags.at(item.id);
            summary["watchtower"] = Json{{"compromised", flag.compromised},
                                         {"weak", flag.weak},
                                         {"reused", flag.reused},
                                         {"missing_2fa", false}};
        }
        list.push_back(std::move(summary));
    }
    return list;
}

const VaultItem* BridgeService::findLogin(const std::string& id) const
{
    const VaultItem* item = controller.store().find(id);
    return item && item->type == std::int32_t(vault::ItemType::Login) ? item : nullptr;
}

std::int64_t BridgeService::now() const
{
    return clock ? clock() : elapsed.elapsed();
}

} // namespace qh::client
