#pragma once

#include "bridge-common/frame_cutter.h"
#include "crypto/secure_memory.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <optional>

namespace qh::client {

enum class HostState { Connecting = 0, Handshaking = 1, Relaying = 2, Standalone = 3 };

// The native host's one object on the main thread: proves itself to the application over the bridge
// socket, then relays frames between the browser (standard input and output) and the application;
// answers a few messages itself while the application can't be reached.
class Helper : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds handshakeDeadline{3000};
    static constexpr std::chrono::milliseconds retryDelay{250};
    static constexpr std::chrono::milliseconds standaloneLinger{200};
    static constexpr std::size_t maxPending = 64;

    explicit Helper(QString dataDir, QObject* parent = nullptr);
    ~Helper() override;

    // Starts the handshake deadline and looks for the application.
    void start();

    // One block read from standard input, in the order read.
    void onStdinChunk(QByteArray block);
    // Standard input ended (or failed) after the blocks posted before.
    void onStdinEnd();

private:
    void tryConnect();
    void retry();
    void sendHello();
    void onPipeData();
    void onPipeClosed();
    void onPipeError();
    void handleHandshakeFrame(const QByteArray& frame);
    void startRelaying();
    void fallBack();
    void answerLocally(const QByteArray& message);
    void writeFrame(QByteArrayView payload);
    void sendToPipe(QByteArray& payload);
    bool readToken();
    // Wipes what may hold secrets and ends the process at once: the reading thread may still be
    // blocked in read(), so nothing is torn down.
    [[noreturn]] void finish(int status);

    const QString dataDir;
    QLocalSocket socket;
    QTimer timer;
    std::optional<FrameCutter> stdinFrames;
    std::optional<FrameCutter> pipeFrames;
    HostState state = HostState::Connecting;
    crypto::SecureMemory<unsigned char> token;
    bool tokenRead = false;
    QByteArray helperNonce;
    QByteArray mainNonce;
    std::deque<QByteArray> pending;
    bool inputEnded = false;
};

} // namespace qh::client
