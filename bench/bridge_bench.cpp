// The bridge socket in one process: this program plays both the application and its helper.
//   handshake_ms        connect to welcome, median of 100
//   frame_roundtrip_us  a 1 KiB frame echoed through an authenticated connection, median of 1,000
//   lookup_median_ms, lookup_max_ms
//                       a look-up in a vault of 10,000 logins through the socket and the protocol
//                       service, from the request written to its answer read; 200 varied pages
//   lookup_gui_blocked_max_ms
//                       the longest the service held the thread for one of those look-ups
//   host_lookup_median_ms
//                       the same look-ups as a browser makes them: written to the real native host's
//                       standard input until the answer is read from its standard output, through the
//                       bridge and service in this process; median of 200
//   host_start_to_relaying_ms
//                       the native host's process start until the bridge here has opened its connection
//                       (the welcome is sent); median of 20
#include "bench/bench_support.h"
#include "bridge-common/bridge_pipe.h"
#include "bridge-common/private_file.h"
#include "client/bridge/bridge_server.h"
#include "client/bridge/bridge_service.h"
#include "crypto/initialize.h"
#include "support/bridge_peer.h"
#include "support/controller_driver.h"
#include "support/fake_bridge_sink.h"
#include "support/native_host_process.h"
#include "support/sample_vault.h"
#include "support/scripted_bridge_ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Passes everything to the service and keeps how long each message held the thread.
class TimedSink : public qh::client::BridgeConnectionSink
{
public:
    explicit TimedSink(qh::client::BridgeConnectionSink& inner)
        : inner(inner)
    {}

    int openConnection(Send send) override { return inner.openConnection(std::move(send)); }
    void handleMessage(int connectionId, const QByteArray& payload) override
    {
        QElapsedTimer clock;
        clock.start();
        inner.handleMessage(connectionId, payload);
        held.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    void closeConnection(int connectionId) override { inner.closeConnection(connectionId); }

    std::vector<double> held;

private:
    qh::client::BridgeConnectionSink& inner;
};

// Ends a wait as soon as the bridge opens a connection.
class OpeningSink : public FakeBridgeSink
{
public:
    int openConnection(Send send) override
    {
        const int id = FakeBridgeSink::openConnection(std::move(send));
        if (waiting != nullptr) {
            waiting->quit();
        }
        return id;
    }

    QEventLoop* waiting = nullptr;
};

const QString nativeHost = QStringLiteral(TARNWICK_NATIVE_HOST);

// The data directory the native host derives from LOCALAPPDATA.
QString hostDataDir(const QTemporaryDir& localAppData)
{
    return QDir::cleanPath(localAppData.path() + QStringLiteral("/Tarnwick/Passwords"));
}

constexpr int vaultLogins = 10000;
constexpr int domains = 2500;

std::vector<qh::test::SampleItem> manyLogins()
{
    static const char* const prefixes[] = {"", "www.", "login.", "accounts.", "m."};
    qh::bench::Draw draw(38);
    std::vector<qh::test::SampleItem> items;
    for (int i = 0; i < vaultLogins; ++i) {
        const std::string url = std::string(i % 3 ? "https://" : "") + prefixes[i % 5] + "site" +
                                std::to_string(i % domains) + (i % 7 ? ".com" : ".co.uk") + "/signin";
        items.emplace_back("item-" + std::to_string(i), 0,
                           qh::test::loginPayload("Login " + std::to_string(i), "user" + std::to_string(i),
                                                  "password-" + std::to_string(draw.below(1000000)), url));
        if (i % 4 == 0) {
            items.back().lastUsedAt =
                "2026-0" + std::to_string(1 + draw.below(9)) + "-1" + std::to_string(draw.below(10)) + "T10:00:00Z";
        }
    }
    return items;
}

// Pages that match many logins, a few, or none; with and without subdomains.
qh::vault::OrderedJson lookupRequest(int n)
{
    static const char* const hosts[] = {"www.site", "site", "shop.site", "nowhere", "login.site"};
    const std::string host = std::string(hosts[n % 5]) + std::to_string((n * 37) % domains) +
                             (n % 5 == 3 ? ".example" : (n % 7 ? ".com" : ".co.uk"));
    return qh::vault::OrderedJson{{"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + n)},
                                  {"type", "lookup"},
                                  {"version", 1},
                                  {"url", "https://" + host + "/account/login?next=%2Fhome"},
                                  {"include_subdomains", n % 4 != 0}};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qh::crypto::ensureInitialized();
    QTemporaryDir dir;
    const QString dataDir = dir.filePath(QStringLiteral("data"));
    FakeBridgeSink sink;
    sink.echo = true;
    qh::client::BridgeServer server(sink, dataDir, QCoreApplication::applicationFilePath());
    if (!server.start()) {
        std::fputs("bridge_bench: the bridge didn't start\n", stderr);
        return 1;
    }
    const QByteArray token =
        qh::client::readPrivateFile(qh::client::helperTokenPath(dataDir), 64).value_or(QByteArray());

    std::vector<double> handshakes;
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer clock;
        clock.start();
        qh::test::BridgePeer peer(dataDir);
        if (!peer.handshake(token)) {
            std::fputs("bridge_bench: handshake failed\n", stderr);
            return 1;
        }
        handshakes.push_back(double(clock.nsecsElapsed()) / 1e6);
    }

    qh::test::BridgePeer peer(dataDir);
    if (!peer.handshake(token)) {
        return 1;
    }
    const QByteArray payload = R"({"type":"echo","data":")" + QByteArray(1024 - 27, 'x') + R"("})";
    std::vector<double> roundtrips;
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer clock;
        clock.start();
        peer.send(payload);
        if (!peer.waitForFrames(peer.frames.size() + 1)) {
            std::fputs("bridge_bench: echo lost\n", stderr);
            return 1;
        }
        roundtrips.push_back(double(clock.nsecsElapsed()) / 1e3);
        peer.frames.clear();
    }

    std::printf("handshake_ms: %.3f\n", median(handshakes));
    std::printf("frame_roundtrip_us: %.1f\n", median(roundtrips));
    std::fflush(stdout);

    // The service exists before the vault opens, as in the application.
    qh::test::ControllerDriver driver;
    qh::test::ScriptedBridgeUi ui;
    qh::client::BridgeService service(driver.app(), ui);
    if (!driver.toUnlocked() || !qh::test::serveVault(driver, manyLogins())) {
        std::fputs("bridge_bench: the vault didn't open\n", stderr);
        return 1;
    }
    TimedSink timed(service);
    QTemporaryDir serviceDir;
    const QString serviceDataDir = serviceDir.filePath(QStringLiteral("data"));
    qh::client::BridgeServer serviceServer(timed, serviceDataDir, QCoreApplication::applicationFilePath());
    if (!serviceServer.start()) {
        return 1;
    }
    qh::test::BridgePeer browser(serviceDataDir);
    if (!browser.handshake(
            qh::client::readPrivateFile(qh::client::helperTokenPath(serviceDataDir), 64).value_or(QByteArray()))) {
        return 1;
    }
    browser.send(R"({"id":"00000000-0000-4000-8000-000000000000","type":"handshake","version":1})");
    if (!browser.waitForFrames(browser.frames.size() + 1)) {
        return 1;
    }
    timed.held.clear();
    std::vector<double> lookups;
    std::size_t matched = 0;
    for (int n = 0; n < 200; ++n) {
        const QByteArray request = QByteArray::fromStdString(qh::vault::dumpJson(lookupRequest(n)));
        browser.frames.clear();
        QElapsedTimer clock;
        clock.start();
        browser.send(request);
        if (!browser.waitForFrames(1)) {
            std::fputs("bridge_bench: look-up unanswered\n", stderr);
            return 1;
        }
        lookups.push_back(double(clock.nsecsElapsed()) / 1e6);
        matched += std::size_t(browser.frames[0].count("\"url_match_quality\""));
    }
    std::printf("lookup_median_ms: %.3f\n", median(lookups));
    std::printf("lookup_max_ms: %.3f\n", *std::max_element(lookups.begin(), lookups.end()));
    std::printf("lookup_gui_blocked_max_ms: %.3f\n", *std::max_element(timed.held.begin(), timed.held.end()));
    std::printf("lookup_items_returned: %zu\n", matched);
    std::fflush(stdout);

    // The admitted helper is the built host, as beside the application.
    QTemporaryDir hostHome;
    qh::client::BridgeServer hostServer(service, hostDataDir(hostHome), nativeHost);
    if (!hostServer.start()) {
        return 1;
    }
    qh::test::NativeHostProcess host(nativeHost, hostHome.path());
    if (!host.start()) {
        std::fputs("bridge_bench: the native host didn't start\n", stderr);
        return 1;
    }
    host.send(R"({"id":"00000000-0000-4000-8000-000000000001","type":"handshake","version":1})");
    if (!host.waitForFrames(1)) {
        std::fputs("bridge_bench: the native host didn't answer\n", stderr);
        return 1;
    }
    std::vector<double> hostLookups;
    for (int n = 0; n < 200; ++n) {
        const QByteArray request = QByteArray::fromStdString(qh::vault::dumpJson(lookupRequest(n)));
        host.frames.clear();
        QElapsedTimer clock;
        clock.start();
        host.send(request);
        if (!host.waitForFrames(1)) {
            std::fputs("bridge_bench: look-up through the host unanswered\n", stderr);
            return 1;
        }
        hostLookups.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!host.frames[0].contains(R"("type":"lookup_result")")) {
            std::fprintf(stderr, "bridge_bench: the host relayed %s\n", host.frames[0].left(200).constData());
            return 1;
        }
    }
    host.closeInput();
    host.waitForExit();
    std::printf("host_lookup_median_ms: %.3f\n", median(hostLookups));
    std::fflush(stdout);

    OpeningSink opening;
    QTemporaryDir startHome;
    qh::client::BridgeServer startServer(opening, hostDataDir(startHome), nativeHost);
    if (!startServer.start()) {
        return 1;
    }
    std::vector<double> starts;
    for (int i = 0; i < 20; ++i) {
        const qsizetype before = opening.opened.size();
        qh::test::NativeHostProcess starting(nativeHost, startHome.path());
        QElapsedTimer clock;
        clock.start();
        if (!starting.start()) {
            return 1;
        }
        if (opening.opened.size() == before) {
            QEventLoop loop;
            opening.waiting = &loop;
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            loop.exec();
            opening.waiting = nullptr;
        }
        if (opening.opened.size() == before) {
            std::fputs("bridge_bench: the native host never reached the bridge\n", stderr);
            return 1;
        }
        starts.push_back(double(clock.nsecsElapsed()) / 1e6);
        starting.closeInput();
        starting.waitForExit();
    }
    std::printf("host_start_to_relaying_ms: %.3f\n", median(starts));
    return 0;
}
