/*
 * Drives the helper's end of the bridge socket. The constructor attaches a descriptor from
 * BridgeSocketFolder, readAvailable feeds incoming bytes through a FrameCutter into frames, and
 * send wraps payloads with encodeFrame. waitUntil runs a nested event loop woken by socket
 * signals, and waitForFrames, waitForClose and handshake build on it. closed is set on disconnect,
 * on an error that leaves the socket unconnected, or when connecting fails.
 */
#include "support/bridge_peer.h"

#include "bridge-common/bridge_socket_folder.h"
#include "bridge-common/handshake_proof.h"
#include "crypto/random.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace qh::test {

BridgePeer::BridgePeer(const QString& dataDir)
{
    connect(&socket, &QLocalSocket::readyRead, this, &BridgePeer::readAvailable);
    connect(&socket, &QLocalSocket::disconnected, this, [this] { closed = true; });
    connect(&socket, &QLocalSocket::errorOccurred, this, [this] {
        // Only errors that leave the socket unconnected mark the end; other errors keep the
        // connection counted as open.
        if (socket.state() == QLocalSocket::UnconnectedState) {
            closed = true;
        }
    });
    const int fd = client::BridgeSocketFolder(dataDir).connect();
    // Marking the peer closed when the connection fails lets waitForClose succeed and
    // waitForFrames give up at once instead of timing out.
    if (fd < 0 || !socket.setSocketDescriptor(fd)) {
        closed = true;
    }
}

void BridgePeer::send(QByteArrayView payload)
{
    sendRaw(client::encodeFrame(payload));
}

void BridgePeer::sendRaw(QByteArrayView bytes)
{
    socket.write(bytes.data(), bytes.size());
    socket.flush();
}

bool BridgePeer::waitForFrames(qsizetype count, int timeoutMs)
{
    // Waiting also stops on close, but the result is true only when enough frames arrived; count
    // is a total, so callers add the frames they already hold.
    return waitUntil([&] { return frames.size() >= count || closed; }, timeoutMs) && frames.size() >= count;
}

bool BridgePeer::waitForClose(int timeoutMs)
{
    return waitUntil([&] { return closed; }, timeoutMs);
}

// Woken by the socket rather than polled, so that the benchmark measures the bridge.
bool BridgePeer::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // Checked first because a condition that is already met would raise no further signal to wake
    // the loop.
    if (done()) {
        return true;
    }
    QEventLoop loop;
    const auto check = [&] {
        if (done()) {
            loop.quit();
        }
    };
    connect(&socket, &QLocalSocket::readyRead, &loop, check);
    connect(&socket, &QLocalSocket::disconnected, &loop, check);
    connect(&socket, &QLocalSocket::errorOccurred, &loop, check);
    // The timer quits the loop regardless of the condition; the final done() decides the result,
    // so a condition met exactly at the timeout still counts.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

QByteArray BridgePeer::hello(const QByteArray& nonce)
{
    QJsonObject message;
    message.insert(QStringLiteral("type"), QStringLiteral("hello"));
    message.insert(QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64()));
    message.insert(QStringLiteral("helper_kind"), QStringLiteral("native_messaging_host"));
    message.insert(QStringLiteral("helper_pid"), 4242);
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

bool BridgePeer::handshake(const QByteArray& token)
{
    // A fresh random 32-byte nonce on every call; the reply's nonce must also be exactly 32 bytes.
    helperNonce.resize(32);
    crypto::randomBytes(std::span(reinterpret_cast<unsigned char*>(helperNonce.data()), 32));
    // Frames are counted from here, so earlier frames on the connection neither satisfy the waits
    // nor get read as the ack, which sits at index before.
    const qsizetype before = frames.size();
    send(hello(helperNonce));
    if (!waitForFrames(before + 1)) {
        return false;
    }
    const QJsonObject ack = QJsonDocument::fromJson(frames[before]).object();
    mainNonce = QByteArray::fromBase64(ack.value(QLatin1String("nonce")).toString().toLatin1());
    const QByteArray proof = QByteArray::fromBase64(ack.value(QLatin1String("proof")).toString().toLatin1());
    // Fails on a wrong type, on a nonce that is not 32 bytes, or on a proof that differs from
    // handshakeProof over the token, the "main" label and both nonces; an ack that is not JSON
    // gives an empty object and fails the type check.
    if (ack.value(QLatin1String("type")).toString() != QLatin1String("hello_ack") || mainNonce.size() != 32 ||
        proof != client::handshakeProof(token, "main", helperNonce, mainNonce)) {
        return false;
    }
    QJsonObject answer;
    answer.insert(QStringLiteral("type"), QStringLiteral("hello_proof"));
    // The helper's own proof uses the same two nonces under the "helper" label.
    answer.insert(QStringLiteral("proof"),
                  QString::fromLatin1(client::handshakeProof(token, "helper", helperNonce, mainNonce).toBase64()));
    send(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    // The next frame must match the compact welcome text byte for byte.
    return waitForFrames(before + 2) && frames[before + 1] == R"({"type":"welcome"})";
}

void BridgePeer::readAvailable()
{
    cutter.append(socket.readAll());
    QByteArray payload;
    // Loops until the cutter reports anything other than a whole frame, so a single read can
    // append several frames.
    while (cutter.next(payload) == client::FrameCutter::Cut::Frame) {
        frames.append(payload);
    }
}

} // namespace qh::test
