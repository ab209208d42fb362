#include "client/bridge/bridge_server.h"

#include "bridge-common/bridge_pipe.h"
#include "bridge-common/bridge_socket_folder.h"
#include "bridge-common/private_file.h"
#include "client/bridge/bridge_connection_sink.h"
#include "client/bridge/peer_process.h"
#include "crypto/random.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <sodium.h>
#include <unistd.h>

namespace qh::client {

namespace {

constexpr std::size_t tokenBytes = 32;
const QString releaseSigner = QStringLiteral("Tarnwick LLC");

bool properlySigned(const QString& path, const TrustList& trustList)
{
    const SignatureCheck check = verifyFileSignature(path, releaseSigner, false, trustList);
    return check.trusted && check.signerMatches;
}

} // namespace

BridgeServer::BridgeServer(BridgeConnectionSink& sink, QString dataDir, QString helperPath, QObject* parent)
    : BridgeServer(sink, std::move(dataDir), std::move(helperPath), Options{}, parent)
{}

BridgeServer::BridgeServer(BridgeConnectionSink& sink, QString dataDir, QString helperPath, Options options,
                           QObject* parent)
    : QObject(parent)
    , sink(sink)
    , dataDir(std::move(dataDir))
    , helperPath(std::move(helperPath))
    , options(std::move(options))
{}

BridgeServer::~BridgeServer()
{
    stop();
}

bool BridgeServer::listening() const
{
    return server != nullptr && server->isListening();
}

bool BridgeServer::start()
{
    if (server != nullptr || tokenValid) {
        stop();
    }
    if (!createHelperToken()) {
        return false;
    }
    const QString ownExecutable =
        options.ownExecutable.isEmpty() ? QCoreApplication::applicationFilePath() : options.ownExecutable;
    requireSignedHelper = properlySigned(ownExecutable, options.trustList);

    // Listening on a socket made beforehand (see BridgeSocketFolder): the folder is 0700 and the
    // socket 0600, which is what UserAccessOption would give a path short enough for Qt.
    socketFolder = std::make_unique<BridgeSocketFolder>(dataDir);
    server = new QLocalServer(this);
    connect(server, &QLocalServer::newConnection, this, &BridgeServer::acceptPending);
    const int listening = socketFolder->listen();
    if (listening < 0 || !server->listen(listening)) {
        if (listening >= 0) {
            ::close(listening);
        }
        stop();
        return false;
    }
    return true;
}

bool BridgeServer::createHelperToken()
{
    const QString path = helperTokenPath(dataDir);
    if (!ensurePrivateDirectory(QFileInfo(path).absolutePath())) {
        return false;
    }
    crypto::SecureMemory<unsigned char> fresh(tokenBytes);
    crypto::randomBytes(std::span(fresh.data, tokenBytes));
    if (!writePrivateFile(path, QByteArray::fromRawData(reinterpret_cast<const char*>(fresh.data), tokenBytes))) {
        return false;
    }
    token = std::move(fresh);
    tokenValid = true;
    return true;
}

void BridgeServer::stop()
{
    while (!peers.empty()) {
        drop(peers.begin()->first);
    }
    if (server != nullptr) {
        server->disconnect(this);
        server->close();
        // Not deleted at once: stop may run inside this server's own notification.
        std::exchange(server, nullptr)->deleteLater();
    }
    if (socketFolder != nullptr) {
        socketFolder->removeSocket();
        socketFolder.reset();
    }
    if (tokenValid) {
        sodium_memzero(token.data, token.bytes);
        token = {};
        tokenValid = false;
        QFile::remove(helperTokenPath(dataDir));
    }
}

BridgeServer::Peer* BridgeServer::peerOf(QLocalSocket* socket)
{
    const auto found = peers.find(socket);
    return found == peers.end() ? nullptr : found->second.get();
}

void BridgeServer::acceptPending()
{
    while (server != nullptr && server->hasPendingConnections()) {
        QLocalSocket* socket = server->nextPendingConnection();
        // Decided before anything the peer sent is read.
        bool admitted = peers.size() < std::size_t(maxPeers);
        if (admitted) {
            admitted = runsProgram(identifyPeer(socket->socketDescriptor()), helperPath) &&
                       (!requireSignedHelper || properlySigned(helperPath, options.trustList));
        }
        if (!admitted) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        peers.emplace(socket, std::make_unique<Peer>());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
        QTimer::singleShot(options.handshakeDeadline, this,
                           [this, guarded = QPointer<QLocalSocket>(socket)] { onDeadline(guarded.data()); });
        readFrom(socket);
    }
}

void BridgeServer::onDeadline(QLocalSocket* socket)
{
    const Peer* peer = socket == nullptr ? nullptr : peerOf(socket);
    if (peer != nullptr && peer->connectionId == 0) {
        drop(socket);
    }
}

void BridgeServer::readFrom(QLocalSocket* socket)
{
    Peer* peer = peerOf(socket);
    if (peer == nullptr) {
        return;
    }
    peer->frames.append(socket->readAll());
    QByteArray payload;
    for (;;) {
        const FrameCutter::Cut cut = peer->frames.next(payload);
        if (cut == FrameCutter::Cut::TooLong) {
            drop(socket);
            return;
        }
        if (cut == FrameCutter::Cut::NeedMore) {
            return;
        }
        if (peer->connectionId != 0) {
            sink.handleMessage(peer->connectionId, payload);
        } else {
            handleProofStep(socket, *peer, payload);
        }
        // The sink or the handshake may have ended the connection.
        peer = peerOf(socket);
        if (peer == nullptr || socket->state() != QLocalSocket::ConnectedState) {
            return;
        }
    }
}

void BridgeServer::handleProofStep(QLocalSocket* socket, Peer& peer, const QByteArray& payload)
{
    const BridgeHandshake::Step step =
        peer.handshake.step(QByteArrayView(reinterpret_cast<const char*>(token.data), qsizetype(token.bytes)), payload);
    switch (step.outcome) {
    case BridgeHandshake::Outcome::Reply:
        socket->write(encodeFrame(step.reply));
        return;
    case BridgeHandshake::Outcome::Proven: {
        const QPointer<QLocalSocket> guarded(socket);
        const int connectionId = sink.openConnection([this, guarded](const QByteArray& answer) {
            if (guarded != nullptr && peerOf(guarded.data()) != nullptr) {
                guarded->write(encodeFrame(answer));
            }
        });
        if (peerOf(socket) != &peer) {
            return;
        }
        peer.connectionId = connectionId;
        socket->write(encodeFrame(BridgeHandshake::welcome()));
        return;
    }
    case BridgeHandshake::Outcome::Abort:
        drop(socket);
        return;
    }
}

void BridgeServer::onDisconnected(QLocalSocket* socket)
{
    drop(socket);
}

void BridgeServer::drop(QLocalSocket* socket)
{
    const auto found = peers.find(socket);
    if (found == peers.end()) {
        return;
    }
    const int connectionId = found->second->connectionId;
    peers.erase(found);
    // Disconnected first, so that the abort below can't report the same end a second time.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (connectionId != 0) {
        sink.closeConnection(connectionId);
    }
}

} // namespace qh::client
