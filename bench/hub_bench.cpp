// Two devices on one account, A listening on the real-time hub: B changes 1,000 items one by
// one, and each change is timed from B's confirmation to A's store holding the new version.
#include "bench/bench_support.h"
#include "bench/server_vault.h"
#include "client/sync/vault_hub.h"
#include "crypto/initialize.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace qh::client;

namespace {

constexpr int itemCount = 1000;

int fail(const char* what)
{
    std::fprintf(stderr, "hub_bench: %s\n", what);
    return 1;
}

template <typename Done> void runUntil(Done done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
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
    const std::size_t b = vault.addDevice();
    VaultStore& storeA = vault.store();
    VaultStore& storeB = vault.store(b);

    // B makes the items; A downloads them once, then listens.
    std::vector<std::string> ids;
    for (int i = 0; i < itemCount; ++i) {
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "Account " + std::to_string(i));
        std::optional<Result<VaultItem>> made;
        storeB.createItem(payload, qh::vault::ItemType::Login, std::nullopt, false,
                          [&made](Result<VaultItem> result) { made = std::move(result); });
        runUntil([&made] { return made.has_value(); });
        if (!made->ok()) {
            return fail("creating an item failed");
        }
        ids.push_back(made->value().id);
    }
    bool refreshed = false;
    storeA.refresh([&refreshed] { refreshed = true; });
    runUntil([&refreshed] { return refreshed; });
    bool connected = false;
    VaultHub hub(vault.hubUrl(), vault.session(), [&storeA](const VaultEvent& event) { storeA.enqueueEvent(event); },
                 [&connected](bool) { connected = true; });
    hub.start();
    runUntil([&connected] { return connected; });

    qh::bench::StallMeter stalls;
    stalls.start();
    std::vector<double> latencies;
    for (int i = 0; i < itemCount; ++i) {
        const VaultItem current = *storeB.find(ids[std::size_t(i)]);
        qh::vault::ItemPayload payload = current.payload;
        payload.setString("password", "changed " + std::to_string(i));
        std::optional<Result<VaultItem>> saved;
        storeB.updateItem(current.id, payload, current.version, std::nullopt, false,
                          [&saved](Result<VaultItem> result) { saved = std::move(result); });
        runUntil([&saved] { return saved.has_value(); });
        if (!saved->ok()) {
            return fail("changing an item failed");
        }
        QElapsedTimer sinceSaved;
        sinceSaved.start();
        const std::int32_t version = saved->value().version;
        const std::string& id = current.id;
        runUntil([&] {
            const VaultItem* seen = storeA.find(id);
            return seen != nullptr && seen->version >= version;
        });
        latencies.push_back(double(sinceSaved.nsecsElapsed()) / 1e6);
    }
    stalls.stop();
    hub.stop();

    std::sort(latencies.begin(), latencies.end());
    std::printf("event_latency_median_ms: %.1f\n", latencies[latencies.size() / 2]);
    std::printf("event_latency_max_ms: %.1f\n", latencies.back());
    std::printf("gui_blocked_max_ms: %lld\n", static_cast<long long>(stalls.longestMs()));
    return 0;
}
