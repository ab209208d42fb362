// Full store refreshes from the stand-in server, one fresh vault per size (default 10,000 items;
// sizes as arguments, e.g. `store_bench 2000 10000 50000 100000`): time from the request to the
// store's change, the longest stall of the GUI thread's event loop, and the memory it costs.
#include "bench/bench_support.h"
#include "bench/server_vault.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "vault/item_payload.h"
#include "vault/item_records.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qh::client;

namespace {

constexpr int defaultItemCount = 10000;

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

// Returns 0 when the run went through.
int runOnce(int itemCount)
{
    qh::bench::ServerVault vault;
    if (const QString problem = vault.open(QStringLiteral("bench@example.com")); !problem.isEmpty()) {
        return fail(qPrintable(problem));
    }
    VaultStore& store = vault.store();
    // A refresh of the empty vault first: the connection, its network thread and the pool's threads
    // are set up once per process or store, not per item.
    bool warmedUp = false;
    store.refresh([&warmedUp] { warmedUp = true; });
    while (!warmedUp) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QThreadPool::globalInstance()->waitForDone();

    QElapsedTimer seeding;
    seeding.start();
    for (int i = 0; i < itemCount; ++i) {
        const std::string text = payloadFor(i);
        const auto envelope = qh::crypto::encryptToBase64(
            qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(text.data()), text.size()), vault.vaultKey());
        const auto reply = vault.direct().post(
            QStringLiteral("/api/items"), newItemBody(0, envelope.ciphertext, envelope.nonce, std::nullopt, false));
        if (reply.status != 200 && reply.status != 201) {
            return fail("seeding items failed");
        }
    }
    const qint64 seedingMs = seeding.elapsed();

    qh::bench::StallMeter stalls;
    const long rssBefore = qh::bench::residentKiB().first;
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
    // What the refresh left queued (the cache save, freeing on the pool) ends before memory is read.
    QCoreApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
    stalls.stop();
    if (store.items().size() != std::size_t(itemCount)) {
        return fail("the refresh did not bring every item");
    }

    // Subtracted: the base64 ciphertext of every item exactly as the server sent it (the
    // encryptedPayloadBase64 member of each JSON item record), which the store must keep for the
    // offline copy. Everything else the store holds per item (the decrypted payload, ids, nonces,
    // times, the containers) counts.
    std::size_t ciphertextBytes = 0;
    for (const ItemRecord& record : store.itemRecords()) {
        ciphertextBytes += record.encryptedPayloadBase64.size();
    }
    const long heldKiB = qh::bench::residentKiB().first - rssBefore;
    const double kibPerItem = (double(heldKiB) - double(ciphertextBytes) / 1024.0) / double(itemCount);

    // Again, as after an unlock from the offline copy: now the store has a whole vault to replace.
    qh::bench::StallMeter againStalls;
    done = false;
    againStalls.start();
    sinceRequest.start();
    store.refresh([&done] { done = true; });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const qint64 againMs = sinceRequest.elapsed();
    QCoreApplication::processEvents();
    againStalls.stop();

    const int n = itemCount;
    std::printf("seeding_ms_%d: %lld\n", n, static_cast<long long>(seedingMs));
    std::printf("refresh_ms_%d: %lld\n", n, static_cast<long long>(refreshMs));
    std::printf("gui_blocked_max_ms_%d: %lld\n", n, static_cast<long long>(stalls.longestMs()));
    std::printf("kib_per_item_%d: %.2f\n", n, kibPerItem);
    std::printf("refresh_again_ms_%d: %lld\n", n, static_cast<long long>(againMs));
    std::printf("gui_blocked_again_max_ms_%d: %lld\n", n, static_cast<long long>(againStalls.longestMs()));
    if (itemCount == defaultItemCount) {
        // The names of earlier runs, so that their figures compare.
        std::printf("refresh_10k_ms: %lld\n", static_cast<long long>(refreshMs));
        std::printf("gui_blocked_max_ms: %lld\n", static_cast<long long>(stalls.longestMs()));
        std::printf("memory_mb: %.1f\n", double(heldKiB) / 1024.0);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qh::crypto::ensureInitialized();

    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            return fail("sizes are positive item counts");
        }
        sizes.push_back(size);
    }
    if (sizes.empty()) {
        sizes.push_back(defaultItemCount);
    }
    for (const int size : sizes) {
        if (const int status = runOnce(size); status != 0) {
            return status;
        }
    }
    return 0;
}
