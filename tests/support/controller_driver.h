#pragma once

#include "client/core/app_controller.h"
#include "crypto/initialize.h"
#include "support/scripted_transport.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace qh::test {

// A real AppController whose requests this driver answers the way the services would, so
// that a test can put it into any phase.
class ControllerDriver
{
public:
    static constexpr auto email = "ada@example.com";

    // With a Hello keystore the controller also gets a data directory, where hello.json lives.
    // Without a breach range URL every password stays unchecked and no lookup waits for an answer.
    explicit ControllerDriver(client::HelloKeystore* hello = nullptr, const QString& breachRangeUrl = {})
    {
        crypto::ensureInitialized();
        client::Config config;
        config.apiBaseUrl = QStringLiteral("https://vault.test/api");
        config.authBaseUrl = QStringLiteral("https://account.test");
        config.accountBaseUrl = QStringLiteral("https://account.test");
        config.clientId = QStringLiteral("quillhaven-desktop");
        config.redirectUri = QStringLiteral("app.test.desktop://auth/callback");
        config.scope = QStringLiteral("openid email profile offline_access");
        config.protectionKeyDir = keys.path();
        config.webVaultUrl = QStringLiteral("https://vault.test/web");
        config.accountSiteUrl = QStringLiteral("https://account.test/manage");
        config.breachRangeUrl = breachRangeUrl;
        if (hello) {
            config.helloKeystore = hello;
            config.dataDir = data.path();
        }
        controller = std::make_unique<client::AppController>(transport, std::move(config));
    }

    client::AppController& app() { return *controller; }

    // SignedOut → Loading, with the account's /me request left waiting.
    bool signIn()
    {
        controller->start();
        controller->signIn(QString::fromLatin1(email), QStringLiteral("account password"),
                           [](std::optional<client::AccountError>) {});
        return answer("/api/v1/auth/login", 200, codeBody) && answer("/connect/token", 200, tokenBody());
    }

    // The token endpoint's answer for the account.
    static QByteArray tokenBody()
    {
        const QByteArray claims =
            QByteArray("{\"sub\":\"account-1\",\"name\":\"Ada Lovelace\",\"email\":\"") + email + "\"}";
        const QByteArray idToken =
            "e30." + claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + ".signature";
        return "{\"access_token\":\"access\",\"refresh_token\":\"refresh\",\"id_token\":\"" + idToken + "\"}";
    }

    // From now on answers every sign-in and loading request at once, as a fast connection would
    // seem to a person: a click runs through to the next phase before the next mouse event.
    void answerAtOnce(const QByteArray& vaultState)
    {
        transport.autoAnswer = [vaultState](const client::HttpRequest& request) {
            const QString& url = request.url;
            if (url.endsWith("/api/v1/auth/login") || url.endsWith("/api/v1/auth/verify-email")) {
                return client::HttpResponse{200, codeBody, {}};
            }
            if (url.endsWith("/connect/token")) {
                return client::HttpResponse{200, tokenBody(), {}};
            }
            if (url.endsWith("/me")) {
                return client::HttpResponse{200, "{\"sub\":\"account-1\"}", {}};
            }
            if (url.endsWith("/me/status")) {
                return client::HttpResponse{200, activeStatus, {}};
            }
            if (url.endsWith("/vault/state")) {
                return client::HttpResponse{200, vaultState, {}};
            }
            return client::HttpResponse{500, "{}", {}};
        };
    }

    // Loading → whatever the status and vault state make of it.
    bool load(const QByteArray& status, const QByteArray& state)
    {
        return answer("/me", 200, "{\"sub\":\"account-1\"}") && answer("/me/status", 200, status) &&
               (state.isEmpty() || answer("/vault/state", 200, state));
    }

    bool toSetup() { return signIn() && load(activeStatus, "{\"hasVault\":false}"); }

    bool toLocked() { return signIn() && load(activeStatus, lockedVault); }

    // Creates a vault from the setup phase: the real key generation runs, so this takes a moment.
    bool toUnlocked()
    {
        if (!toSetup()) {
            return false;
        }
        controller->createVault(QStringLiteral("correct horse battery staple"), [](const QString&) {});
        return waitFor("/vault/init") &&
               answer("/vault/init", 200, "{\"vaultId\":\"vault-1\",\"vaultSession\":\"vault-session\"}") &&
               // With a data directory the vault opens from its cache a turn later.
               QTest::qWaitFor([this] { return controller->state().phase == client::Phase::Unlocked; }, 10000);
    }

    // Every phase a test may need, reached the way the services would lead there.
    enum class Reach {
        SignedOut,
        Loading,
        NeedsSetup,
        Locked,
        Unlocked,
        LockedAgain, // unlocked, then locked
        AccountClosed,
        Maintenance,
        StartFailed
    };

    bool reach(Reach target)
    {
        switch (target) {
        case Reach::SignedOut:
            controller->start();
            return true;
        case Reach::Loading:
            return signIn();
        case Reach::NeedsSetup:
            return toSetup();
        case Reach::Locked:
            return toLocked();
        case Reach::Unlocked:
            return toUnlocked();
        case Reach::LockedAgain:
            if (!toUnlocked()) {
                return false;
            }
            controller->lock(QString());
            return controller->state().phase == client::Phase::Locked;
        case Reach::AccountClosed:
            return signIn() &&
                   load("{\"status\":\"suspended\",\"closed\":true,\"readOnly\":true,\"unlockAllowed\":false}", {});
        case Reach::Maintenance:
            return signIn() &&
                   answer("/me", 503, "{\"error\":\"maintenance\",\"message\":\"Back after the upgrade.\"}");
        case Reach::StartFailed:
            return signIn() && answer("/me", 500, "{}");
        }
        return false;
    }

    bool waitFor(const QString& urlSuffix)
    {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(
                    transport.pending.begin(), transport.pending.end(),
                    [&](const ScriptedTransport::Pending& p) { return p.request.url.endsWith(urlSuffix); });
            },
            120000);
    }

    bool answer(const QString& urlSuffix, int status, const QByteArray& body)
    {
        if (!waitFor(urlSuffix)) {
            return false;
        }
        transport.answerUrl(urlSuffix, status, body);
        return true;
    }

    static constexpr auto activeStatus = "{\"status\":\"active\",\"readOnly\":false,\"unlockAllowed\":true}";
    static constexpr auto codeBody = "{\"code\":\"authorization-code\"}";
    static constexpr auto lockedVault = "{\"hasVault\":true,\"kdf\":{\"algorithm\":\"argon2id\",\"iterations\":3,"
                                        "\"memoryKiB\":65536,\"parallelism\":1,"
                                        "\"saltBase64\":\"AAAAAAAAAAAAAAAAAAAAAA==\"}}";

    ScriptedTransport transport;

private:
    QTemporaryDir keys;
    QTemporaryDir data;
    std::unique_ptr<client::AppController> controller;
};

} // namespace qh::test
