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

#include <memory>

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
        const test::server_accounts::Tokens signedIn = test::server_accounts::signUp(*http, email);
        if (!signedIn.isValid()) {
            return QStringLiteral("sign-up failed");
        }
        http->setBearer(signedIn.access);
        const QByteArray vaultSession = test::server_accounts::createVault(*http);
        if (vaultSession.isEmpty()) {
            return QStringLiteral("vault creation failed");
        }
        http->setVaultSession(vaultSession);

        protection = client::createUserDataProtection(QString());
        tokens = std::make_unique<client::TokenStore>(QString(), *protection);
        tokens->save(client::Tokens{QString::fromLatin1(signedIn.access), QString::fromLatin1(signedIn.refresh),
                                    std::nullopt});
        const QString base = server.baseUrl().toString();
        api = std::make_unique<client::ApiClient>(transport, *tokens, base + "/api", base + "/account",
                                                  test::server_accounts::clientId);
        session = std::make_unique<client::VaultSession>(
            [](const QString&, std::function<void(std::optional<QString>)> answer) { answer({}); });
        vault::UnlockedKeys keys;
        keys.vaultKey = crypto::SecureMemory<unsigned char>(crypto::keyBytes);
        crypto::randomBytes(std::span<unsigned char>(keys.vaultKey.data, keys.vaultKey.bytes));
        session->set(std::move(keys), QStringLiteral("unused"), QString::fromLatin1(vaultSession), std::nullopt);
        api->setSessionSource(session.get());
        vaultStore = std::make_unique<client::VaultStore>(
            *api, cache, [this] { return session->unlockedKeys(); }, [] { return std::nullopt; });
        return {};
    }

    client::VaultStore& store() { return *vaultStore; }
    // Requests straight to the server, signed in and with the vault session.
    test::BlockingHttp& direct() { return *http; }
    crypto::ByteSpan vaultKey() const
    {
        const vault::UnlockedKeys* keys = session->unlockedKeys();
        return crypto::ByteSpan(keys->vaultKey.data, keys->vaultKey.bytes);
    }

private:
    test::ServerProcess server;
    std::unique_ptr<test::BlockingHttp> http;
    client::QtHttpTransport transport;
    std::unique_ptr<client::DataProtection> protection;
    std::unique_ptr<client::TokenStore> tokens;
    std::unique_ptr<client::ApiClient> api;
    std::unique_ptr<client::VaultSession> session;
    const client::VaultCache cache{QString()};
    std::unique_ptr<client::VaultStore> vaultStore;
};

} // namespace qh::bench
