// A full store refresh of 10,000 items from the stand-in server: time from the request to the
// store's change, the longest stall of the GUI thread's event loop, and the memory it costs.
#include "bench/bench_support.h"
#include "bench/server_vault.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "vault/item_payload.h"
#include "vault/item_records.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace qh::client;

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

    qh::bench::ServerVault vault;
    if (const QString problem = vault.open(QStringLiteral("bench@example.com")); !problem.isEmpty()) {
        return fail(qPrintable(problem));
    }
    for (int i = 0; i < itemCount; ++i) {
        const std::string text = payloadFor(i);
        const auto envelope = qh::crypto::encryptToBase64(
            qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(text.data()), text.size()), vault.vaultKey());
        const auto reply = vault.direct().post(QStringLiteral("/api/items"),
                                               newItemBody(0, envelope.ciphertext, envelope.nonce, std::nullopt, false));
        if (reply.status != 200 && reply.status != 201) {
            return fail("seeding items failed");
        }
    }
    VaultStore& store = vault.store();
    qh::bench::StallMeter stalls;

    const long emptyRss = qh::bench::residentKiB().first;
    QElapsedTimer sinceRequest;
    qint64 refreshMs = -1;
    QObject::connect(&store, &VaultStore::changed, [&] {
        if (refreshMs < 0 && !store.items().empty()) {
            refreshMs = sinceRequest.elapsed();
        }
    });
    bool done = false;
    stalls.start();
    sinceRequest.start();
    store.refresh([&done] { done = true; });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    stalls.stop();
    if (store.items().size() != std::size_t(itemCount)) {
        return fail("the refresh did not bring every item");
    }

    std::printf("refresh_10k_ms: %lld\n", static_cast<long long>(refreshMs));
    std::printf("gui_blocked_max_ms: %lld\n", static_cast<long long>(stalls.longestMs()));
    std::printf("memory_mb: %.1f\n", double(qh::bench::residentKiB().second - emptyRss) / 1024.0);
    return 0;
}
