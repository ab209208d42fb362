#pragma once

#include "client/access/qt_http_transport.h"
#include "client/core/app_controller.h"
#include "support/blocking_http.h"
#include "support/server_accounts.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::test {

constexpr int slowMs = 60000; // Argon2id with 64 MiB under the sanitizers
inline const QString testMasterPassword = QStringLiteral("a long master password for tests");

// One installation of the application: its data directory and protection key survive restarts.
struct Device
{
    QTemporaryDir home;
    bool hub = false; // listens on the server's real-time hub while unlocked

    client::Config configFor(const QUrl& server) const
    {
        const QString base = server.toString();
        client::Config config;
        config.apiBaseUrl = base + "/api";
        config.authBaseUrl = base + "/account";
        config.accountBaseUrl = base + "/account";
        config.clientId = server_accounts::clientId;
        config.redirectUri = server_accounts::redirectUri;
        config.scope = server_accounts::scope;
        config.breachRangeUrl = base + "/range/";
        if (hub) {
            config.hubUrl = base + "/hubs/vault";
        }
        config.dataDir = home.filePath("data");
        config.protectionKeyDir = home.filePath("keys");
        return config;
    }

    QString file(const char* name) const { return home.filePath(QStringLiteral("data/%1").arg(name)); }
};

// A running application on a device: the real transport and controller, and the phases it went through.
struct Running
{
    client::QtHttpTransport transport;
    std::unique_ptr<client::AppController> controller;
    std::vector<client::Phase> phases;

    Running(const Device& device, const QUrl& server, client::HelloKeystore* hello = nullptr)
    {
        client::Config config = device.configFor(server);
        config.helloKeystore = hello;
        controller = std::make_unique<client::AppController>(transport, std::move(config));
        QObject::connect(controller.get(), &client::AppController::phaseChanged, controller.get(),
                         [this] { phases.push_back(controller->state().phase); });
    }

    client::Phase phase() const { return controller->state().phase; }

    QString unlock(const QString& password)
    {
        return wait([&](auto done) { controller->unlock(password, done); });
    }
    QString createVault(const QString& password)
    {
        return wait([&](auto done) { controller->createVault(password, done); });
    }

    // Registers through the account service and signs in with the mailed code, as a new user does.
    // Returns an empty text on success, else what went wrong.
    QString signUp(BlockingHttp& control, const QString& email)
    {
        std::optional<std::optional<client::AccountError>> registered;
        controller->accountService().registerAccount(
            email, server_accounts::defaultPassword, QStringLiteral("Robin"), QString(),
            [&registered](std::optional<client::AccountError> error) { registered = std::move(error); });
        if (!QTest::qWaitFor([&] { return registered.has_value(); }, slowMs) || registered->has_value()) {
            return QStringLiteral("register failed");
        }
        std::optional<std::optional<client::AccountError>> verified;
        controller->verifyEmail(
            email, server_accounts::latestCode(control, email),
            [&verified](std::optional<client::AccountError> error) { verified = std::move(error); });
        if (!QTest::qWaitFor([&] { return verified.has_value(); }, slowMs) || verified->has_value()) {
            return QStringLiteral("verify failed");
        }
        return {};
    }

    QString signIn(const QString& email)
    {
        std::optional<std::optional<client::AccountError>> outcome;
        controller->signIn(email, server_accounts::defaultPassword,
                           [&outcome](std::optional<client::AccountError> error) { outcome = std::move(error); });
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, slowMs)) {
            return QStringLiteral("(no answer)");
        }
        return outcome->has_value() ? (*outcome)->message : QString();
    }

    // Signs up, creates the vault with the test master password and waits for the first sync.
    QString openNewVault(BlockingHttp& control, const QString& email)
    {
        controller->start();
        if (const QString problem = signUp(control, email); !problem.isEmpty()) {
            return problem;
        }
        if (!QTest::qWaitFor([&] { return phase() == client::Phase::NeedsSetup; }, slowMs)) {
            return QStringLiteral("no setup phase");
        }
        if (const QString problem = createVault(testMasterPassword); !problem.isEmpty()) {
            return problem;
        }
        // The first sync must be over before a test changes anything: its snapshot would hide the change.
        if (!QTest::qWaitFor([&] { return !controller->store().syncing(); }, slowMs)) {
            return QStringLiteral("first sync did not end");
        }
        return {};
    }

private:
    template <typename Call> static QString wait(Call call)
    {
        std::optional<QString> result;
        call([&result](QString message) { result = message; });
        if (!QTest::qWaitFor([&result] { return result.has_value(); }, slowMs)) {
            return QStringLiteral("(no answer)");
        }
        return *result;
    }
};

// Creates the login in the running vault; its id, or empty when that failed.
inline std::string createLogin(Running& app, const vault::ItemPayload& payload, bool favorite = false)
{
    std::optional<client::Result<client::VaultItem>> created;
    app.controller->store().createItem(payload, vault::ItemType::Login, std::nullopt, favorite,
                                       [&created](client::Result<client::VaultItem> result) { created = std::move(result); });
    if (!QTest::qWaitFor([&created] { return created.has_value(); }, slowMs) || !created->ok()) {
        return {};
    }
    return created->value().id;
}

} // namespace qh::test
