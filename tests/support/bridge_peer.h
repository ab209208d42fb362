#pragma once

#include "bridge-common/frame_cutter.h"

#include <QByteArray>
#include <QList>
#include <QLocalSocket>
#include <QObject>

#include <functional>

namespace qh::test {

// The helper's side of the bridge socket for tests and benchmarks: collects the frames it
// receives and notices the end of the connection. Its waits run the event loop, so the server
// may live in the same thread.
class BridgePeer : public QObject
{
public:
    // Connects to the bridge of that data directory.
    explicit BridgePeer(const QString& dataDir);

    void send(QByteArrayView payload);
    void sendRaw(QByteArrayView bytes);

    bool waitForFrames(qsizetype count, int timeoutMs = 5000);
    bool waitForClose(int timeoutMs = 5000);

    // hello → hello_ack (whose proof must be right) → hello_proof → welcome.
    bool handshake(const QByteArray& token);
    // The hello message with a nonce of the given length.
    static QByteArray hello(const QByteArray& nonce);

    QLocalSocket socket;
    QList<QByteArray> frames;
    bool closed = false;
    QByteArray helperNonce;
    QByteArray mainNonce;

private:
    void readAvailable();
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    client::FrameCutter cutter;
};

} // namespace qh::test
