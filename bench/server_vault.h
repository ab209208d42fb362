#pragma once

#include "client/access/api_client.h"
#include "client/access/data_protection.h"
#include "client/access/qt_http_transport.h"
#include "client/access/token_store.h"
#include "client/sync/vault_cache.h"
#include "client/sync/vault_session.h"
#include "client/sync/vault_store.h"
#include "crypto/aead.h"
#include "crypto/random.h"
#include "support/blocking_http.h"
#include "support/server_accounts.h"
#include "support/server_process.h"
#include "vault/unlocked_keys.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace qh::bench {

// A new account with an empty vault on a stand-in server of its own, and a vault store that
// reads and writes it with a random vault key, as the application's store does once unlocked.
class ServerVault
{
public:
    // Empty on success, else what went wrong.
    QString open(const QString& email)
    {
        if (!server.start()) {
            return server.errorString();
        }
        http = std::make_unique<test::BlockingHttp>(server.baseUrl());
        signedIn = test::server_accounts::signUp(*http, email);
        if (!signedIn.isValid()) {
            return QStringLiteral("sign-up failed");
        }
        http->setBearer(signedIn.access);
        vaultSession = test::server_accounts::createVault(*http);
        if (vaultSession.isEmpty()) {
            return QStringLiteral("vault creation failed");
        }
        http->setVaultSession(vaultSession);
        key.resize(crypto::keyBytes);
        crypto::randomBytes(std::span<unsigned char>(key.data(), key.size()));
        addDevice();
        return {};
    }

    // Another device on the same account with the same open vault, in a vault session of its
    // own as a second computer has (the hub tells a session only of others' changes); returns its index.
    std::size_t addDevice()
    {
        const QByteArray deviceSession = devices.empty() ? vaultSession : test::server_accounts::unlockVault(*http);
        auto device = std::make_unique<Device>();
        device->protection = client::createUserDataProtection(QString());
        device->tokens = std::make_unique<client::TokenStore>(QString(), *device->protection);
        device->tokens->save(client::Tokens{QString::fromLatin1(signedIn.access),
                                            QString::fromLatin1(signedIn.refresh), std::nullopt});
        const QString base = server.baseUrl().toString();
        device->api = std::make_unique<client::ApiClient>(device->transport, *device->tokens, base + "/api",
                                                          base + "/account", test::server_accounts::clientId);
        device->session = std::make_unique<client::VaultSession>(
            [](const QString&, std::function<void(std::optional<QString>)> answer) { answer({}); });
        vault::UnlockedKeys keys;
        keys.vaultKey = crypto::SecureMemory<unsigned char>(key.size());
        std::copy(key.begin(), key.end(), keys.vaultKey.data);
        device->session->set(std::move(keys), QStringLiteral("unused"), QString::fromLatin1(deviceSession),
                             std::nullopt);
        device->api->setSessionSource(device->session.get());
        Device& made = *device;
        device->store = std::make_unique<client::VaultStore>(
            *device->api, cache, [&made] { return made.session->unlockedKeys(); }, [] { return std::nullopt; });
        devices.push_back(std::move(device));
        return devices.size() - 1;
    }

    client::VaultStore& store(std::size_t device = 0) { return *devices.at(device)->store; }
    client::VaultSession& session(std::size_t device = 0) { return *devices.at(device)->session; }
    // Requests straight to the server, signed in and with the vault session.
    test::BlockingHttp& direct() { return *http; }
    crypto::ByteSpan vaultKey() const { return crypto::ByteSpan(key.data(), key.size()); }
    QString hubUrl() const { return server.baseUrl().toString() + QStringLiteral("/hubs/vault"); }

private:
    struct Device
    {
        client::QtHttpTransport transport;
        std::unique_ptr<client::DataProtection> protection;
        std::unique_ptr<client::TokenStore> tokens;
        std::unique_ptr<client::ApiClient> api;
        std::unique_ptr<client::VaultSession> session;
        std::unique_ptr<client::VaultStore> store;
    };

    test::ServerProcess server;
    std::unique_ptr<test::BlockingHttp> http;
    test::server_accounts::Tokens signedIn;
    QByteArray vaultSession;
    std::vector<unsigned char> key; // a bench's throw-away vault key
    const client::VaultCache cache{QString()};
    std::vector<std::unique_ptr<Device>> devices;
};

} // namespace qh::bench
