// A full store refresh of 10,000 items from the stand-in server: time from the request to the
// store's change, the longest stall of the GUI thread's event loop, and the memory it costs.
#include "bench/bench_support.h"
#include "client/access/api_client.h"
#include "client/access/data_protection.h"
#include "client/access/qt_http_transport.h"
#include "client/access/token_store.h"
#include "client/sync/vault_cache.h"
#include "client/sync/vault_session.h"
#include "client/sync/vault_store.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "crypto/random.h"
#include "support/blocking_http.h"
#include "support/server_accounts.h"
#include "support/server_process.h"
#include "vault/item_payload.h"
#include "vault/item_records.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace qh::client;
namespace accounts = qh::test::server_accounts;

namespace {

constexpr int itemCount = 10000;

std::string payloadFor(int index)
{
    qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
    payload.setString("name", "Account number " + std::to_string(index));
    payload.setString("username", "someone." + std::to_string(index) + "@mail.example.com");
    payload.setString("password", "Vq7#pL2!xR9$mT4&wZ6^" + std::to_string(index));
    payload.setString("url", "https://login.service-" + std::to_string(index) + ".example.com/account/sign-in");
    payload.setString("notes", std::string(300, 'n'));
    return payload.toText();
}

int fail(const char* what)
{
    std::fprintf(stderr, "store_bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qh::crypto::ensureInitialized();

    qh::test::ServerProcess server;
    if (!server.start()) {
        return fail(qPrintable(server.errorString()));
    }
    qh::test::BlockingHttp http(server.baseUrl());
    const accounts::Tokens signedIn = accounts::signUp(http, QStringLiteral("bench@example.com"));
    if (!signedIn.isValid()) {
        return fail("sign-up failed");
    }
    http.setBearer(signedIn.access);
    const QByteArray vaultSession = accounts::createVault(http);
    if (vaultSession.isEmpty()) {
        return fail("vault creation failed");
    }
    http.setVaultSession(vaultSession);

    qh::vault::UnlockedKeys keys;
    keys.vaultKey = qh::crypto::SecureMemory<unsigned char>(qh::crypto::keyBytes);
    qh::crypto::randomBytes(std::span<unsigned char>(keys.vaultKey.data, keys.vaultKey.bytes));
    for (int i = 0; i < itemCount; ++i) {
        const std::string text = payloadFor(i);
        const auto envelope = qh::crypto::encryptToBase64(
            qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
            qh::crypto::ByteSpan(keys.vaultKey.data, keys.vaultKey.bytes));
        const auto reply = http.post(QStringLiteral("/api/items"),
                                     newItemBody(0, envelope.ciphertext, envelope.nonce, std::nullopt, false));
        if (reply.status != 200 && reply.status != 201) {
            return fail("seeding items failed");
        }
    }

    QtHttpTransport transport;
    const auto protection = createUserDataProtection(QString());
    TokenStore tokens(QString(), *protection);
    tokens.save(Tokens{QString::fromLatin1(signedIn.access), QString::fromLatin1(signedIn.refresh), std::nullopt});
    const QString base = server.baseUrl().toString();
    ApiClient api(transport, tokens, base + "/api", base + "/account", accounts::clientId);
    VaultSession session([](const QString&, std::function<void(std::optional<QString>)> answer) { answer({}); });
    session.set(std::move(keys), QStringLiteral("unused"), QString::fromLatin1(vaultSession), std::nullopt);
    api.setSessionSource(&session);
    const VaultCache cache{QString()};
    VaultStore store(
        api, cache, [&session] { return session.unlockedKeys(); }, [] { return std::nullopt; });

    // A 1 ms timer measures how long the event loop could not run.
    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestStall = std::max(longestStall, sinceTick.restart()); });

    const long emptyRss = qh::bench::residentKiB().first;
    QElapsedTimer sinceRequest;
    qint64 refreshMs = -1;
    QObject::connect(&store, &VaultStore::changed, [&] {
        if (refreshMs < 0 && !store.items().empty()) {
            refreshMs = sinceRequest.elapsed();
        }
    });
    bool done = false;
    sinceTick.start();
    ticker.start();
    sinceRequest.start();
    store.refresh([&done] { done = true; });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ticker.stop();
    if (store.items().size() != std::size_t(itemCount)) {
        return fail("the refresh did not bring every item");
    }

    std::printf("refresh_10k_ms: %lld\n", static_cast<long long>(refreshMs));
    std::printf("gui_blocked_max_ms: %lld\n", static_cast<long long>(longestStall));
    std::printf("memory_mb: %.1f\n", double(qh::bench::residentKiB().second - emptyRss) / 1024.0);
    return 0;
}
