#include "native-host/helper.h"

#include "bridge-common/bridge_pipe.h"
#include "bridge-common/bridge_socket_folder.h"
#include "bridge-common/handshake_proof.h"
#include "bridge-common/private_file.h"
#include "bridge-common/qt_wipe.h"
#include "crypto/random.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sodium.h>
#include <unistd.h>

namespace qh::client {

namespace {

constexpr qsizetype tokenBytes = 32;
constexpr qsizetype nonceBytes = 32;
constexpr qsizetype proofBytes = 32;
// The waits at the end of input: the application reading what was relayed, and the handshake.
constexpr int flushTimeoutMs = 3000;

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray decodedMember(const QJsonObject& message, const char* name)
{
    const auto decoded = QByteArray::fromBase64Encoding(message.value(QLatin1String(name)).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

QJsonObject notRunningAnswer(const QJsonObject& request)
{
    const QString type = request.value(QLatin1String("type")).toString();
    QJsonObject answer{{QStringLiteral("id"), request.value(QLatin1String("id"))}};
    if (type == QLatin1String("handshake")) {
        answer.insert(QStringLiteral("type"), QStringLiteral("handshake_ack"));
        answer.insert(QStringLiteral("version"), 1);
        answer.insert(QStringLiteral("host_version"), QStringLiteral("1.0.0"));
        answer.insert(QStringLiteral("main_process_running"), false);
        answer.insert(QStringLiteral("vault_unlocked"), false);
        answer.insert(QStringLiteral("supported_operations"), QJsonArray{QStringLiteral("handshake")});
        answer.insert(QStringLiteral("negotiated_protocol_version"), 1);
        answer.insert(QStringLiteral("active_account"), QJsonValue::Null);
    } else if (type == QLatin1String("vault_state") &&
               request.value(QLatin1String("action")).toString() == QLatin1String("query")) {
        answer.insert(QStringLiteral("type"), QStringLiteral("vault_state_result"));
        answer.insert(QStringLiteral("vault_unlocked"), false);
        answer.insert(QStringLiteral("main_process_running"), false);
        answer.insert(QStringLiteral("active_account"), QJsonValue::Null);
    } else {
        answer.insert(QStringLiteral("type"), QStringLiteral("error"));
        answer.insert(QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("code"), QStringLiteral("not_running")},
                                  {QStringLiteral("message"), QStringLiteral("Tarnwick Passwords isn't running.")}});
    }
    return answer;
}

} // namespace

Helper::Helper(QString dataDir, QObject* parent)
    : QObject(parent)
    , dataDir(std::move(dataDir))
{
    stdinFrames.emplace();
    pipeFrames.emplace();
    timer.setSingleShot(true);
    connect(&socket, &QLocalSocket::readyRead, this, &Helper::onPipeData);
    connect(&socket, &QLocalSocket::disconnected, this, &Helper::onPipeClosed);
    connect(&timer, &QTimer::timeout, this, &Helper::fallBack);
}

Helper::~Helper()
{
    for (QByteArray& message : pending) {
        wipe(message);
    }
}

void Helper::start()
{
    timer.start(handshakeDeadline);
    tryConnect();
}

bool Helper::readToken()
{
    // Only a private file counts: a token others could have written proves nothing.
    std::optional<QByteArray> contents = readPrivateFile(helperTokenPath(dataDir), 4096);
    const bool complete = contents && contents->size() >= tokenBytes;
    if (complete) {
        if (token.data == nullptr) {
            token = crypto::SecureMemory<unsigned char>(tokenBytes);
        }
        std::memcpy(token.data, contents->constData(), std::size_t(tokenBytes));
    }
    if (contents) {
        wipe(*contents);
    }
    return complete;
}

// The socket is connected synchronously (see BridgeSocketFolder), so a refusal is the pipe error and
// a success the connection at once.
void Helper::tryConnect()
{
    state = HostState::Connecting;
    tokenRead = readToken();
    if (!tokenRead) {
        QTimer::singleShot(retryDelay, this, &Helper::retry);
        return;
    }
    const int descriptor = BridgeSocketFolder(dataDir).connect();
    if (descriptor < 0) {
        onPipeError();
        return;
    }
    if (!socket.setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        onPipeError();
        return;
    }
    sendHello();
}

void Helper::retry()
{
    if (state == HostState::Connecting && socket.state() == QLocalSocket::UnconnectedState) {
        tryConnect();
    }
}

void Helper::onPipeError()
{
    if (state == HostState::Connecting) {
        QTimer::singleShot(retryDelay, this, &Helper::retry);
    }
}

void Helper::sendHello()
{
    state = HostState::Handshaking;
    timer.start(handshakeDeadline);
    helperNonce.resize(nonceBytes);
    crypto::randomBytes(std::span(reinterpret_cast<unsigned char*>(helperNonce.data()), std::size_t(nonceBytes)));
    mainNonce.clear();
    QByteArray hello = compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("hello")},
                                           {QStringLiteral("helper_kind"), QStringLiteral("native_messaging_host")},
                                           {QStringLiteral("helper_pid"), qint64(QCoreApplication::applicationPid())},
                                           {QStringLiteral("nonce"), QString::fromLatin1(helperNonce.toBase64())}});
    sendToPipe(hello);
}

void Helper::onPipeData()
{
    QByteArray bytes = socket.readAll();
    pipeFrames->append(bytes);
    wipe(bytes);
    QByteArray frame;
    for (;;) {
        const FrameCutter::Cut cut = pipeFrames->next(frame);
        if (cut == FrameCutter::Cut::TooLong) {
            finish(2);
        }
        if (cut == FrameCutter::Cut::NeedMore) {
            return;
        }
        switch (state) {
        case HostState::Relaying:
            writeFrame(frame);
            break;
        case HostState::Handshaking:
            handleHandshakeFrame(frame);
            break;
        case HostState::Connecting:
        case HostState::Standalone:
            break;
        }
        wipe(frame);
    }
}

void Helper::handleHandshakeFrame(const QByteArray& frame)
{
    const QJsonObject message = QJsonDocument::fromJson(frame).object();
    const QString type = message.value(QLatin1String("type")).toString();
    if (type == QLatin1String("hello_ack") && mainNonce.isEmpty()) {
        mainNonce = decodedMember(message, "nonce");
        const QByteArray proof = decodedMember(message, "proof");
        const QByteArrayView key(reinterpret_cast<const char*>(token.data), tokenBytes);
        if (mainNonce.size() != nonceBytes || proof.size() != proofBytes ||
            sodium_memcmp(proof.constData(), handshakeProof(key, "main", helperNonce, mainNonce).constData(),
                          std::size_t(proofBytes)) != 0) {
            fallBack();
            return;
        }
        QByteArray answer = compact(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("hello_proof")},
                        {QStringLiteral("proof"),
                         QString::fromLatin1(handshakeProof(key, "helper", helperNonce, mainNonce).toBase64())}});
        sendToPipe(answer);
        return;
    }
    if (type == QLatin1String("welcome") && !mainNonce.isEmpty()) {
        startRelaying();
        return;
    }
    fallBack();
}

void Helper::startRelaying()
{
    state = HostState::Relaying;
    timer.stop();
    sodium_memzero(token.data, std::size_t(tokenBytes));
    while (!pending.empty()) {
        sendToPipe(pending.front());
        pending.pop_front();
    }
    if (inputEnded) {
        finish(0);
    }
}

void Helper::onPipeClosed()
{
    if (state == HostState::Relaying) {
        finish(0);
    }
    if (state == HostState::Handshaking) {
        fallBack();
    }
}

void Helper::fallBack()
{
    if (state == HostState::Relaying || state == HostState::Standalone) {
        return;
    }
    state = HostState::Standalone;
    timer.stop();
    socket.abort();
    if (token.data != nullptr) {
        sodium_memzero(token.data, std::size_t(tokenBytes));
    }
    while (!pending.empty()) {
        answerLocally(pending.front());
        wipe(pending.front());
        pending.pop_front();
    }
    // Nothing more can arrive once the browser closed its end.
    if (inputEnded) {
        finish(0);
    }
    QTimer::singleShot(standaloneLinger, this, [this] { finish(0); });
}

void Helper::onStdinChunk(QByteArray block)
{
    stdinFrames->append(block);
    wipe(block);
    QByteArray frame;
    for (;;) {
        const FrameCutter::Cut cut = stdinFrames->next(frame);
        if (cut == FrameCutter::Cut::TooLong) {
            finish(2);
        }
        if (cut == FrameCutter::Cut::NeedMore) {
            return;
        }
        switch (state) {
        case HostState::Connecting:
        case HostState::Handshaking:
            if (pending.size() < maxPending) {
                pending.push_back(std::move(frame));
                frame = QByteArray();
            }
            break;
        case HostState::Relaying:
            sendToPipe(frame);
            break;
        case HostState::Standalone:
            answerLocally(frame);
            break;
        }
        wipe(frame);
    }
}

// Every complete message read before the end is handed on first: a browser may write its last
// message and close its end at once. A handshake still running decides where the pending ones go.
void Helper::onStdinEnd()
{
    inputEnded = true;
    if (state == HostState::Relaying || state == HostState::Standalone || pending.empty()) {
        finish(0);
    }
}

void Helper::answerLocally(const QByteArray& message)
{
    const QJsonObject request = QJsonDocument::fromJson(message).object();
    if (!request.value(QLatin1String("id")).isString()) {
        return;
    }
    writeFrame(compact(notRunningAnswer(request)));
}

void Helper::writeFrame(QByteArrayView payload)
{
    QByteArray frame = encodeFrame(payload);
    qsizetype written = 0;
    while (written < frame.size()) {
        const ssize_t done = ::write(STDOUT_FILENO, frame.constData() + written, std::size_t(frame.size() - written));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            wipe(frame);
            finish(0);
        }
        written += done;
    }
    wipe(frame);
}

void Helper::sendToPipe(QByteArray& payload)
{
    QByteArray frame = encodeFrame(payload);
    socket.write(frame);
    wipe(frame);
    wipe(payload);
}

void Helper::finish(int status)
{
    if (status == 0 && state == HostState::Relaying) {
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(flushTimeoutMs)) {
        }
    }
    if (token.data != nullptr) {
        sodium_memzero(token.data, std::size_t(tokenBytes));
    }
    for (QByteArray& message : pending) {
        wipe(message);
    }
    stdinFrames.reset();
    pipeFrames.reset();
    std::_Exit(status);
}

} // namespace qh::client
