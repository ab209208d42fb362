// The bridge socket in one process: this program plays both the application and its helper.
//   handshake_ms        connect to welcome, median of 100
//   frame_roundtrip_us  a 1 KiB frame echoed through an authenticated connection, median of 1,000
#include "bridge-common/bridge_pipe.h"
#include "bridge-common/private_file.h"
#include "client/bridge/bridge_server.h"
#include "crypto/initialize.h"
#include "support/bridge_peer.h"
#include "support/fake_bridge_sink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    return 0;
}
