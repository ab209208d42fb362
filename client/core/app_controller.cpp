#include "client/core/app_controller.h"

#include "bridge-common/private_file.h"
#include "client/access/data_protection.h"
#include "client/access/error_messages.h"
#include "client/access/form_encoding.h"
#include "client/access/http_transport.h"
#include "client/core/password_bytes.h"
#include "bridge-common/qt_wipe.h"
#include "vault/kdf_policy.h"
#include "vault/new_vault.h"
#include "vault/server_time.h"
#include "vault/unlock_material.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <future>

namespace qh::client {

namespace {

const QString unreachableAccount = QStringLiteral("Can't reach Tarnwick. Check your connection and try again.");
const QString signInFailed = QStringLiteral("Tarnwick sign-in failed. Please try again.");

QString pathIn(const QString& dataDir, const char* name)
{
    return dataDir.isEmpty() ? QString() : QDir(dataDir).filePath(QString::fromLatin1(name));
}

bool isMaintenance(const ApiError& error)
{
    return error.status == 503 && stringMember(error.body, "error") == QStringLiteral("maintenance");
}

QString maintenanceMessage(const ApiError& error)
{
    const auto message = stringMember(error.body, "message");
    return message && !message->trimmed().isEmpty()
               ? *message
               : QStringLiteral("Passwords is down for maintenance. Your vault is safe and nothing is lost; please try "
                                "again shortly.");
}

// The body's "error", or its "code" when "error" is absent.
std::optional<QString> errorCode(const ApiError& error)
{
    auto code = stringMember(error.body, "error");
    return code ? code : stringMember(error.body, "code");
}

// Runs work on the global pool and brings its result back to the GUI thread, where it is
// dropped when the receiver is gone.
template <typename Result, typename Work, typename Then> void offThread(QObject* receiver, Work work, Then then)
{
    QPointer<QObject> guard(receiver);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), then = std::move(then)]() mutable {
        std::shared_ptr<Result> result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, result = std::move(result), then = std::move(then)]() mutable {
                if (guard) {
                    then(std::move(result));
                }
            },
            Qt::QueuedConnection);
    });
}

} // namespace

AppController::AppController(HttpTransport& httpTransport, Config config, QObject* parent)
    : QObject(parent)
    , transport(httpTransport)
    , configuration(std::move(config))
{
    if (!configuration.dataDir.isEmpty()) {
        ensurePrivateDirectory(configuration.dataDir); // folders of older versions were open to others
    }
    protection = createUserDataProtection(configuration.protectionKeyDir.isEmpty() ? defaultProtectionKeyDirectory()
                                                                                   : configuration.protectionKeyDir);
    tokens = std::make_unique<TokenStore>(pathIn(configuration.dataDir, "session.bin"), *protection);
    tokens->load();
    apiClient = std::make_unique<ApiClient>(transport, *tokens, configuration.apiBaseUrl, configuration.authBaseUrl,
                                            configuration.clientId);
    vaultApi = std::make_unique<VaultApi>(*apiClient);
    tarnwickAccount = std::make_unique<TarnwickAccount>(transport, configuration.accountBaseUrl, configuration.clientId,
                                                        configuration.redirectUri, configuration.scope);
    vaultSession = std::make_unique<VaultSession>(
        [this](const QString& authHash, std::function<void(std::optional<QString>)> answer) {
            renewSession(authHash, std::move(answer));
        });
    cache = std::make_shared<const VaultCache>(pathIn(configuration.dataDir, "vault-cache.json"));
    vaultStore = std::make_unique<VaultStore>(
        *apiClient, *cache, [this] { return vaultSession->unlockedKeys(); }, [this] { return accountId(); });
    draftKeeper = std::make_unique<DraftKeeper>(*vaultSession, [this] { return accountId(); });
    watchtowerScan = std::make_unique<WatchtowerScan>(*vaultStore, *vaultSession, transport, configuration.breachRangeUrl);
    localSettings = std::make_unique<Settings>(pathIn(configuration.dataDir, "settings.json"));
    helloUnlock = std::make_unique<HelloUnlock>(
        configuration.helloKeystore,
        configuration.dataDir.isEmpty() ? QString() : pathIn(configuration.dataDir, "hello.json"));

    if (!configuration.hubUrl.isEmpty()) {
        hub = std::make_unique<VaultHub>(
            configuration.hubUrl, *vaultSession, [this](const VaultEvent& event) { vaultStore->enqueueEvent(event); },
            [this](bool reconnected) {
                // What changed while the hub was away was never announced.
                if (reconnected || isOffline || vaultStore->offline()) {
                    vaultStore->refresh([] {});
                }
            });
        // The hub hears of a stopped server first; the vault says it is offline once a
        // download fails too, rather than minutes later when someone tries to save.
        connect(hub.get(), &VaultHub::reconnectFailed, this, [this] {
            if (phaseState.phase == Phase::Unlocked && !isOffline && !vaultStore->offline()) {
                vaultStore->refresh([] {});
            }
        });
    }

    onlineCheck.setSingleShot(true);
    connect(&onlineCheck, &QTimer::timeout, this, [this] {
        if (phaseState.phase != Phase::Locked || !isOffline || !tokens->tokens()) {
            return;
        }
        loadAccount([this] {
            ++onlineChecks;
            scheduleOnlineCheck();
        });
    });

    apiClient->setSessionSource(vaultSession.get());
    apiClient->setSignalHandler([this](const ClientSignal& signal) { onClientSignal(signal); });
    connect(vaultStore.get(), &VaultStore::syncChanged, this, [this] {
        if (vaultSession->hasKeys() && !vaultStore->syncing()) {
            isOffline = vaultStore->offline();
        }
    });
}

AppController::~AppController()
{
    // The hub and the scan feed and watch the store; the store's pool job and the session's keys
    // go next; their owners' clients after.
    hub.reset();
    watchtowerScan.reset();
    vaultStore.reset();
    vaultSession.reset();
}

std::optional<QString> AppController::accountId() const
{
    if (auto sub = tokens->claim("sub")) {
        return sub;
    }
    return meRecord ? meRecord->sub : std::nullopt;
}

QString AppController::displayEmail() const
{
    if (meRecord && meRecord->email) {
        return *meRecord->email;
    }
    return tokens->claim("email").value_or(QString());
}

QString AppController::displayName() const
{
    if (meRecord && meRecord->name && !meRecord->name->isEmpty()) {
        return *meRecord->name;
    }
    return tokens->claim("name").value_or(QString());
}

QString AppController::readOnlyReason() const
{
    if (isOffline || vaultStore->offline()) {
        return QStringLiteral("You're offline. Changes can be made once Passwords can sync again.");
    }
    if (accountStatus && accountStatus->readOnly) {
        return accountStatus->message.value_or(
            QStringLiteral("Your account is read-only: items can be viewed and copied, not changed."));
    }
    return {};
}

std::optional<QDateTime> AppController::vaultAsOf() const
{
    // Changes announced by the hub are fetched one by one after the last download: the copy is
    // at least as recent as the newest of them.
    std::optional<QDateTime> asOf = vaultStore->lastSyncedAt();
    for (const VaultItem& item : vaultStore->items()) {
        if (item.updatedAt && item.updatedAt->isValid() && (!asOf || *item.updatedAt > *asOf)) {
            asOf = item.updatedAt;
        }
    }
    return asOf;
}

void AppController::setPhase(PhaseState next)
{
    phaseState = std::move(next);
    // The hub listens exactly while the vault is open.
    if (hub) {
        if (phaseState.phase == Phase::Unlocked) {
            hub->start();
        } else {
            hub->stop();
        }
    }
    // Locked offline, the unlock page would otherwise say so until the next start.
    if (phaseState.phase == Phase::Locked && isOffline) {
        scheduleOnlineCheck();
    } else {
        onlineCheck.stop();
        onlineChecks = 0;
    }
    emit phaseChanged();
}

void AppController::scheduleOnlineCheck()
{
    if (onlineCheck.isActive() || onlineCheckDelays.empty()) {
        return;
    }
    onlineCheck.start(onlineCheckDelays[std::min(onlineChecks, onlineCheckDelays.size() - 1)]);
}

void AppController::start()
{
    if (tokens->tokens()) {
        setPhase(PhaseState{Phase::Loading, {}, {}, {}, false});
        loadAccount();
    } else {
        setPhase(PhaseState{Phase::SignedOut, {}, {}, {}, false});
    }
}

void AppController::loadAccount(std::function<void()> whenUnreachable)
{
    const int started = currentEpoch;
    auto failed = [this, whenUnreachable = std::move(whenUnreachable)](const ApiError& error) {
        if (error.network && whenUnreachable) {
            whenUnreachable();
        } else {
            handleLoadFailure(error);
        }
    };
    vaultApi->me([this, started, failed](Result<Me> me) {
        if (currentEpoch != started) {
            return;
        }
        if (!me) {
            failed(me.error());
            return;
        }
        meRecord = me.value();
        if (!meRecord->email) {
            meRecord->email = tokens->claim("email");
        }
        if (!meRecord->name) {
            meRecord->name = tokens->claim("name");
        }
        vaultApi->status([this, started, failed](Result<AccountStatus> status) {
            if (currentEpoch != started) {
                return;
            }
            if (!status) {
                failed(status.error());
                return;
            }
            accountStatus = status.value();
            if (accountStatus->closed) {
                closeAccount(accountStatus->erased() ? QStringLiteral("account.erased")
                                                     : QStringLiteral("account.suspended"),
                             accountStatus->message, accountStatus->deletionDueAt);
                return;
            }
            vaultApi->state([this, started, failed](Result<VaultState> state) {
                if (currentEpoch != started) {
                    return;
                }
                if (!state) {
                    failed(state.error());
                    return;
                }
                if (state.value().hasVault && state.value().kdf) {
                    kdfParams = state.value().kdf;
                    isOffline = false;
                    if (vaultSession->hasKeys()) {
                        setPhase(PhaseState{Phase::Unlocked, {}, {}, {}, false});
                        vaultStore->refresh([] {});
                    } else {
                        setPhase(PhaseState{Phase::Locked, {}, {}, {}, false});
                    }
                    return;
                }
                wipeLocalVault();
                kdfParams.reset();
                setPhase(PhaseState{Phase::NeedsSetup, {}, {}, {}, false});
            });
        });
    });
}

void AppController::handleLoadFailure(const ApiError& error)
{
    if (isMaintenance(error)) {
        setPhase(
            PhaseState{Phase::Maintenance, maintenanceMessage(error), stringMember(error.body, "until"), {}, false});
        return;
    }
    const auto code = errorCode(error);
    if (error.status == 403 &&
        (code == QStringLiteral("account.suspended") || code == QStringLiteral("account.erased"))) {
        onClientSignal(ClientSignal{
            ClientSignal::Kind::Closed,
            ClosedInfo{*code, stringMember(error.body, "message"), stringMember(error.body, "until")}, std::nullopt});
        return;
    }
    if (error.status != 401 && tokens->tokens()) {
        if (!error.network) {
            setPhase(PhaseState{Phase::StartFailed,
                                errorMessageFor(error.status, error.body, QStringLiteral("Passwords couldn't start.")),
                                {},
                                {},
                                false});
            return;
        }
        if (vaultSession->hasKeys()) {
            isOffline = true;
            setPhase(PhaseState{Phase::Unlocked, {}, {}, {}, false});
            return;
        }
        const auto cached = cache->load(accountId());
        if (cached && cached->blobs) {
            isOffline = true;
            kdfParams = cached->kdf;
            accountStatus.reset();
            setPhase(PhaseState{Phase::Locked, {}, {}, {}, false});
            return;
        }
        setPhase(PhaseState{Phase::StartFailed, error.message, {}, {}, false});
        return;
    }
    wipeLocalVault();
    tokens->clear();
    setPhase(PhaseState{Phase::SignedOut, {}, {}, {}, false});
}

void AppController::onClientSignal(const ClientSignal& signal)
{
    switch (signal.kind) {
    case ClientSignal::Kind::SignedOut: {
        ++currentEpoch;
        const bool hadVault = phaseState.phase == Phase::Locked || phaseState.phase == Phase::Unlocked;
        wipeLocalVault();
        setPhase(PhaseState{Phase::SignedOut,
                            hadVault ? QStringLiteral("Your session ended. Please sign in again.") : QString(),
                            {},
                            {},
                            false});
        break;
    }
    case ClientSignal::Kind::Closed:
        ++currentEpoch;
        closeAccount(signal.closed->code, signal.closed->message, std::nullopt);
        break;
    case ClientSignal::Kind::Maintenance:
        setPhase(PhaseState{Phase::Maintenance, signal.maintenance->message, signal.maintenance->until, {}, false});
        break;
    }
}

void AppController::closeAccount(const QString& code, const std::optional<QString>& message,
                                 const std::optional<QString>& deletionDueAt)
{
    draftKeeper->discard();
    vaultSession->clear();
    vaultStore->reset();
    const bool erased = code == QStringLiteral("account.erased");
    if (erased) {
        wipeLocalVault();
    }
    setPhase(PhaseState{Phase::AccountClosed, message.value_or(QString()), {}, deletionDueAt, erased});
}

void AppController::wipeLocalVault()
{
    draftKeeper->discard();
    vaultSession->clear();
    vaultStore->reset();
    cache->remove();
    helloUnlock->forget();
    isOffline = false;
}

void AppController::signOut()
{
    ++currentEpoch;
    wipeLocalVault();
    tokens->clear();
    meRecord.reset();
    accountStatus.reset();
    kdfParams.reset();
    setPhase(PhaseState{Phase::SignedOut, {}, {}, {}, false});
}

void AppController::lock(const QString& message)
{
    if (phaseState.phase == Phase::Unlocked && vaultSession->hasKeys()) {
        emit locking();
    }
    vaultSession->clear();
    vaultStore->reset();
    if (phaseState.phase == Phase::Unlocked) {
        setPhase(PhaseState{Phase::Locked, message, {}, {}, false});
    }
}

// ---- sign-in ----

void AppController::signIn(const QString& email, const QString& password, AccountCompletion completion)
{
    tarnwickAccount->login(email, password,
                           [this, attempt = signInAttempt, completion = std::move(completion)](
                               std::optional<AuthorizationCode> code, AccountError error) {
                               if (attempt == signInAttempt) {
                                   finishSignIn(std::move(code), std::move(error), completion);
                               }
                           });
}

void AppController::signInTwoFactor(const QString& challenge, const QString& code, AccountCompletion completion)
{
    tarnwickAccount->loginTwoFactor(challenge, code,
                                    [this, attempt = signInAttempt, completion = std::move(completion)](
                                        std::optional<AuthorizationCode> authCode, AccountError error) {
                                        if (attempt == signInAttempt) {
                                            finishSignIn(std::move(authCode), std::move(error), completion);
                                        }
                                    });
}

void AppController::verifyEmail(const QString& email, const QString& code, AccountCompletion completion)
{
    tarnwickAccount->verifyEmail(email, code,
                                 [this, attempt = signInAttempt, completion = std::move(completion)](
                                     std::optional<AuthorizationCode> authCode, AccountError error) {
                                     if (attempt == signInAttempt) {
                                         finishSignIn(std::move(authCode), std::move(error), completion);
                                     }
                                 });
}

void AppController::cancelSignIn()
{
    ++signInAttempt;
}

QString AppController::unreachableMessage()
{
    return unreachableAccount;
}

void AppController::finishSignIn(std::optional<AuthorizationCode> code, AccountError error,
                                 AccountCompletion completion)
{
    if (!code) {
        completion(std::move(error));
        return;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = configuration.authBaseUrl + QStringLiteral("/connect/token");
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = formEncode({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                               {QStringLiteral("client_id"), configuration.clientId},
                               {QStringLiteral("code"), code->code},
                               {QStringLiteral("redirect_uri"), configuration.redirectUri},
                               {QStringLiteral("code_verifier"), code->verifier}});
    std::shared_ptr<QByteArray> sent = wipedOnRelease(request.body); // the code and its verifier
    transport.send(std::move(request), [this, alive = std::weak_ptr<int>(lifetime), attempt = signInAttempt,
                                        sent = std::move(sent),
                                        completion = std::move(completion)](HttpResponse response) {
        wipeShared(*sent);
        if (alive.expired() || attempt != signInAttempt) {
            return;
        }
        if (response.status == 0) {
            completion(AccountError{{}, response.failure.isEmpty() ? unreachableAccount : response.failure, false, {}});
            return;
        }
        const auto received = response.status == 200 ? readTokens(response.body, std::nullopt) : std::nullopt;
        if (!received) {
            completion(AccountError{{}, signInFailed, false, {}});
            return;
        }
        tokens->save(*received);
        ++currentEpoch;
        meRecord.reset();
        accountStatus.reset();
        kdfParams.reset();
        setPhase(PhaseState{Phase::Loading, {}, {}, {}, false});
        completion(std::nullopt);
        loadAccount();
    });
}

// ---- opening the vault ----

void AppController::unlock(const QString& masterPassword, MessageCompletion completion)
{
    if (!kdfParams) {
        completion(QStringLiteral("Couldn't load the vault. Try again."));
        return;
    }
    struct Prepared
    {
        std::shared_ptr<CacheRecord> cached;
        std::shared_ptr<vault::UnlockMaterial> material;
        bool refused = false;
        bool newSalt = false;
    };
    auto password = std::make_shared<PasswordBytes>(masterPassword);
    const vault::KdfParams params = *kdfParams;
    const int started = currentEpoch;
    // The offline copy is read once, for the key-settings check and for what opens, while the key
    // is derived: the settings are within bounds before anything is derived, and what they yield
    // is thrown away unseen unless they also match the ones remembered in the copy.
    offThread<Prepared>(
        this,
        [password, params, source = cache, account = accountId()]() -> std::shared_ptr<Prepared> {
            auto prepared = std::make_shared<Prepared>();
            if (!vault::KdfPolicy::acceptable(params, std::nullopt)) {
                prepared->refused = true;
                password->wipe();
                return prepared;
            }
            auto reading = std::async(std::launch::async, [source, account]() -> std::shared_ptr<CacheRecord> {
                auto loaded = source->load(account);
                return loaded ? std::make_shared<CacheRecord>(std::move(*loaded)) : nullptr;
            });
            std::shared_ptr<vault::UnlockMaterial> material;
            try {
                material =
                    std::make_shared<vault::UnlockMaterial>(vault::UnlockMaterial::derive(password->bytes(), params));
            } catch (const std::exception&) {
            }
            password->wipe();
            prepared->cached = reading.get();
            const CacheRecord* cached = prepared->cached.get();
            if (cached && !vault::KdfPolicy::acceptable(params, cached->kdf)) {
                prepared->refused = true;
                prepared->newSalt = cached->kdf.saltBase64 != params.saltBase64;
                return prepared; // the material goes with this frame, wiped by its own destructor
            }
            prepared->material = std::move(material);
            return prepared;
        },
        [this, password, started, params,
         completion = std::move(completion)](std::shared_ptr<Prepared> prepared) mutable {
            password->wipe();
            if (currentEpoch != started) {
                return;
            }
            if (prepared->refused) {
                qWarning("Unlock refused: key settings of %d passes over %d KiB%s", params.iterations,
                         params.memoryKiB, prepared->newSalt ? " with another salt than before" : "");
                completion(QStringLiteral("The server sent unsafe key settings for this vault, so your master "
                                          "password wasn't used. Try again later."));
                return;
            }
            if (!prepared->material) {
                completion(QStringLiteral("This vault uses a key format this app can't open."));
                return;
            }
            continueUnlock(std::move(prepared->material), std::move(prepared->cached), std::move(completion));
        });
}

void AppController::continueUnlock(std::shared_ptr<vault::UnlockMaterial> material,
                                   std::shared_ptr<CacheRecord> cached, MessageCompletion completion)
{
    if (isOffline) {
        unlockOffline(*material, cached, completion);
        return;
    }
    const int started = currentEpoch;
    vaultApi->unlock(QString::fromStdString(material->authHashBase64),
                     [this, started, material, cached = std::move(cached),
                      completion = std::move(completion)](Result<UnlockResponse> response) mutable {
                         if (currentEpoch != started) {
                             return;
                         }
                         if (!response) {
                             if (response.error().network && cached && cached->blobs) {
                                 isOffline = true;
                                 unlockOffline(*material, cached, completion);
                             } else {
                                 completion(unlockErrorMessage(response.error()));
                             }
                             return;
                         }
                         const UnlockResponse& reply = response.value();
                         std::optional<vault::UnlockedKeys> keys;
                         try {
                             keys = vault::UnlockedKeys::unwrap(
                                 reply.wrapped, crypto::ByteSpan(material->masterKey.data, material->masterKey.bytes));
                         } catch (const std::exception&) {
                             completion(QStringLiteral(
                                 "The vault keys couldn't be decrypted. Unlock on the web to check the vault."));
                             return;
                         }
                         vaultSession->set(std::move(*keys), QString::fromStdString(material->authHashBase64),
                                           reply.vaultSession, reply.vaultId);
                         writeCacheHeader(reply.wrapped, reply.vaultId);
                         if (cached && cached->vaultId != reply.vaultId) {
                             cached.reset(); // another vault's records
                         }
                         opened(completion, std::move(cached));
                     });
}

void AppController::unlockOffline(const vault::UnlockMaterial& material, const std::shared_ptr<CacheRecord>& cached,
                                  const MessageCompletion& completion)
{
    if (!cached || !cached->blobs) {
        completion(QStringLiteral("This device has no saved copy of the vault. Connect to unlock."));
        return;
    }
    try {
        vault::UnlockedKeys keys = vault::UnlockedKeys::unwrap(
            *cached->blobs, crypto::ByteSpan(material.masterKey.data, material.masterKey.bytes));
        vaultSession->set(std::move(keys), QString::fromStdString(material.authHashBase64), std::nullopt,
                          cached->vaultId);
    } catch (const std::exception&) {
        completion(QStringLiteral("Incorrect master password."));
        return;
    }
    opened(completion, cached);
}

void AppController::opened(const MessageCompletion& completion)
{
    const int started = currentEpoch;
    offThread<CacheRecord>(
        this,
        [source = cache, account = accountId()]() -> std::shared_ptr<CacheRecord> {
            auto loaded = source->load(account);
            return loaded ? std::make_shared<CacheRecord>(std::move(*loaded)) : nullptr;
        },
        [this, started, completion](std::shared_ptr<CacheRecord> cached) {
            if (currentEpoch == started && vaultSession->hasKeys()) {
                opened(completion, std::move(cached));
            }
        });
}

void AppController::opened(const MessageCompletion& completion, std::shared_ptr<CacheRecord> cached)
{
    helloUnlock->resetFailures();
    auto finish = [this, completion] {
        setPhase(PhaseState{Phase::Unlocked, {}, {}, {}, false});
        completion(QString());
        vaultStore->refresh([] {});
    };
    if (!cached) {
        finish();
        return;
    }
    if (cached->syncedAt) {
        vaultStore->setLastSyncedAt(parseServerTime(*cached->syncedAt));
    }
    const int started = currentEpoch;
    // The page is shown on a turn of its own, apart from the one that takes the items in.
    vaultStore->installSnapshot(std::move(cached->items), std::move(cached->folders),
                                [this, started, finish = std::move(finish)] {
                                    QTimer::singleShot(0, this, [this, started, finish] {
                                        if (currentEpoch == started && vaultSession->hasKeys()) {
                                            finish();
                                        }
                                    });
                                });
}

namespace {

vault::UnlockedKeys copyOf(const vault::UnlockedKeys& keys)
{
    vault::UnlockedKeys copy;
    copy.vaultKey = crypto::SecureMemory<unsigned char>(keys.vaultKey.bytes);
    std::copy_n(keys.vaultKey.data, keys.vaultKey.bytes, copy.vaultKey.data);
    copy.publicKey = keys.publicKey;
    copy.privateKey = crypto::SecureMemory<unsigned char>(keys.privateKey.bytes);
    std::copy_n(keys.privateKey.data, keys.privateKey.bytes, copy.privateKey.data);
    return copy;
}

} // namespace

void AppController::unlockWithHello(quintptr window, MessageCompletion completion)
{
    const int started = currentEpoch;
    helloUnlock->open(window, [this, started, completion = std::move(completion)](HelloUnlock::Outcome outcome) {
        if (currentEpoch != started) {
            return;
        }
        if (outcome.kind != HelloUnlock::Outcome::Kind::Opened || !outcome.secret || !outcome.secret->keys) {
            completion(outcome.message);
            return;
        }
        auto secret = std::make_shared<HelloSecret>(std::move(*outcome.secret));
        if (isOffline) {
            helloOffline(std::move(*secret), completion);
            return;
        }
        vaultApi->unlock(
            QString::fromStdString(secret->authHash),
            [this, started, secret, completion](Result<UnlockResponse> response) {
                if (currentEpoch != started) {
                    return;
                }
                if (!response) {
                    const ApiError& error = response.error();
                    if (error.network) {
                        isOffline = true;
                        helloOffline(std::move(*secret), completion);
                    } else if (error.status == 401 && errorCode(error) == QStringLiteral("invalid_master_password")) {
                        helloUnlock->forget();
                        completion(QStringLiteral("Your master password was changed on another device, so Windows "
                                                  "Hello was turned off. Unlock with the new one."));
                    } else {
                        completion(unlockErrorMessage(error));
                    }
                    return;
                }
                const UnlockResponse& reply = response.value();
                if (secret->vaultId && QString::fromStdString(*secret->vaultId) != reply.vaultId) {
                    helloUnlock->forget();
                    completion(QStringLiteral("This vault changed since Windows Hello was turned on, so it was turned "
                                              "off. Unlock with your master password."));
                    return;
                }
                vaultSession->set(std::move(*secret->keys), QString::fromStdString(secret->authHash),
                                  reply.vaultSession, reply.vaultId);
                writeCacheHeader(reply.wrapped, reply.vaultId);
                opened(completion);
            });
    });
}

void AppController::helloOffline(HelloSecret secret, const MessageCompletion& completion)
{
    auto cached = cache->load(accountId());
    if (!cached || !cached->blobs) {
        completion(QStringLiteral("This device has no saved copy of the vault. Connect to unlock."));
        return;
    }
    vaultSession->set(std::move(*secret.keys), QString::fromStdString(secret.authHash), std::nullopt,
                      cached->vaultId);
    opened(completion, std::make_shared<CacheRecord>(std::move(*cached)));
}

void AppController::enableHello(quintptr window, MessageCompletion completion)
{
    helloUnlock->enable(
        window,
        [this]() -> std::optional<HelloSecret> {
            const auto account = accountId();
            const vault::UnlockedKeys* keys = vaultSession->unlockedKeys();
            if (!account || keys == nullptr) {
                return std::nullopt;
            }
            HelloSecret secret;
            secret.accountId = account->toStdString();
            if (const auto& id = vaultSession->vaultId()) {
                secret.vaultId = id->toStdString();
            }
            secret.authHash = vaultSession->authHash().toStdString();
            secret.keys = std::make_shared<vault::UnlockedKeys>(copyOf(*keys));
            return secret;
        },
        std::move(completion));
}

void AppController::createVault(const QString& masterPassword, MessageCompletion completion)
{
    auto password = std::make_shared<PasswordBytes>(masterPassword);
    const int started = currentEpoch;
    offThread<vault::NewVault>(
        this,
        [password]() -> std::shared_ptr<vault::NewVault> {
            std::shared_ptr<vault::NewVault> material;
            try {
                material = std::make_shared<vault::NewVault>(vault::NewVault::generate(password->bytes()));
            } catch (const std::exception&) {
            }
            password->wipe();
            return material;
        },
        [this, password, started,
         completion = std::move(completion)](std::shared_ptr<vault::NewVault> material) mutable {
            password->wipe();
            if (currentEpoch != started) {
                return;
            }
            if (!material) {
                completion(QStringLiteral("Couldn't generate the vault keys."));
                return;
            }
            vaultApi->initVault(*material, [this, started, material,
                                            completion = std::move(completion)](Result<OpenedVault> result) mutable {
                if (currentEpoch != started) {
                    return;
                }
                if (!result) {
                    const ApiError& error = result.error();
                    // Drops the plaintext keys now rather than whenever the last copy goes.
                    material->keys = vault::UnlockedKeys();
                    if (error.status == 409 && errorCode(error) == QStringLiteral("vault_already_initialized")) {
                        completion(
                            errorMessageFor(409, error.body, QStringLiteral("Something went wrong. Try again.")));
                        loadAccount();
                    } else if (isMaintenance(error)) {
                        completion(maintenanceMessage(error));
                    } else if (error.network) {
                        completion(error.message);
                    } else {
                        completion(errorMessageFor(error.status, error.body,
                                                   QStringLiteral("Setup failed (%1).").arg(error.status)));
                    }
                    return;
                }
                kdfParams = vault::KdfParams{material->kdfAlgorithm, material->kdfIterations, material->kdfMemoryKiB,
                                             material->kdfParallelism, material->kdfSaltBase64};
                const vault::WrappedKeys wrapped{material->wrappedVaultKeyBase64, material->wrappedVaultKeyNonceBase64,
                                                 material->wrappedPrivateKeyBase64,
                                                 material->wrappedPrivateKeyNonceBase64, material->publicKeyBase64};
                vaultSession->set(std::move(material->keys), QString::fromStdString(material->authHashBase64),
                                  result.value().vaultSession, result.value().vaultId);
                writeCacheHeader(wrapped, result.value().vaultId);
                opened(completion, nullptr); // a new vault has no records to read
            });
        });
}

void AppController::writeCacheHeader(const vault::WrappedKeys& wrapped, const std::optional<QString>& vaultId)
{
    const auto account = accountId();
    if (!account || !kdfParams) {
        return;
    }
    CacheRecord header;
    header.accountId = *account;
    header.vaultId = vaultId;
    header.kdf = *kdfParams;
    header.blobs = wrapped;
    cache->saveHeader(header);
}

void AppController::renewSession(const QString& authHash, std::function<void(std::optional<QString>)> answer)
{
    vaultApi->unlock(authHash, [this, answer = std::move(answer)](Result<UnlockResponse> response) {
        if (!response) {
            const ApiError& error = response.error();
            if (error.status == 401 && errorCode(error) == QStringLiteral("invalid_master_password")) {
                helloUnlock->forget();
                answer(std::nullopt);
                lock(QStringLiteral("Your master password was changed on another device. Unlock with the new one."));
                return;
            }
            answer(std::nullopt);
            return;
        }
        answer(response.value().vaultSession);
    });
}

QString AppController::unlockErrorMessage(const ApiError& error) const
{
    if (isMaintenance(error)) {
        return maintenanceMessage(error);
    }
    if (error.network) {
        return error.message;
    }
    const auto code = errorCode(error);
    if (error.status == 401 && code == QStringLiteral("invalid_master_password")) {
        if (const auto lockedUntil = stringMember(error.body, "lockedUntil")) {
            return QStringLiteral("Incorrect master password. Too many attempts: unlocking is paused until %1.")
                .arg(formatServerTime(*lockedUntil));
        }
        return QStringLiteral("Incorrect master password.");
    }
    if (error.status == 403) {
        QString message = errorMessageFor(403, error.body, QStringLiteral("Unlocking isn't allowed right now."));
        if (const auto until = stringMember(error.body, "until")) {
            message += QStringLiteral(" Try again after %1.").arg(formatServerTime(*until));
        }
        return message;
    }
    if (error.status == 404) {
        return QStringLiteral("This account has no vault yet.");
    }
    return errorMessageFor(error.status, error.body, QStringLiteral("Unlock failed (%1).").arg(error.status));
}

} // namespace qh::client
