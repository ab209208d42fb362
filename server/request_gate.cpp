#include "server/request_gate.h"

#include "server/connection_guard.h"

#include <QLoggingCategory>
#include <QTcpSocket>

namespace qh::server {

namespace {

Q_LOGGING_CATEGORY(lcGate, "tarnwick.server.connections", QtInfoMsg)

} // namespace

RequestGate::RequestGate(UpgradeCheck check, const Limits& limits, QObject* parent)
    : QTcpServer(parent)
    , check(std::move(check))
    , limits(limits)
{
    acceptRetry.setSingleShot(true);
    acceptRetry.setInterval(limits.acceptRetryMs);
    connect(&acceptRetry, &QTimer::timeout, this, &RequestGate::resume);
    connect(this, &QTcpServer::acceptError, this, &RequestGate::pauseAfterAcceptError);
}

void RequestGate::incomingConnection(qintptr descriptor)
{
    pauseLogged = false;
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QHostAddress peer = socket->peerAddress();
    int& open = openConnections[peer];
    if (open >= limits.connectionsPerClient) {
        if (!refusedPeers.contains(peer)) {
            refusedPeers.insert(peer);
            qCWarning(lcGate, "%s holds %d connections; refusing more", qUtf8Printable(peer.toString()), open);
        }
        // Closed before anything is read: a refused connection must cost nothing to keep.
        socket->abort();
        delete socket;
        return;
    }
    ++open;
    connect(socket, &QObject::destroyed, this, [this, peer] { release(peer); });
    new ConnectionGuard(socket, check, limits.idleTimeoutMs, [this](QTcpSocket* accepted) {
        // The HTTP server listens for pendingConnectionAvailable, which this emits.
        addPendingConnection(accepted);
    });
}

void RequestGate::release(const QHostAddress& peer)
{
    const auto found = openConnections.find(peer);
    if (found != openConnections.end() && --*found <= 0) {
        openConnections.erase(found);
    }
    refusedPeers.remove(peer);
    // A closed connection gave back its descriptor.
    resume();
}

void RequestGate::pauseAfterAcceptError()
{
    // After a failed accept(), QTcpServer stops accepting for good. Out of descriptors (EMFILE,
    // ENFILE) it would fail again at once, and the pending connection keeps the listening socket
    // readable, so retrying at once would spin: accepting pauses until a connection closes or
    // the retry interval passes, whichever comes first.
    if (!isListening()) {
        return;
    }
    pauseAccepting();
    acceptPaused = true;
    if (!acceptRetry.isActive()) {
        acceptRetry.start();
    }
    if (!pauseLogged) {
        pauseLogged = true;
        qCWarning(lcGate, "accepting connections paused: %s", qUtf8Printable(errorString()));
    }
}

void RequestGate::resume()
{
    if (!acceptPaused || !isListening()) {
        return;
    }
    acceptPaused = false;
    acceptRetry.stop();
    resumeAccepting();
}

} // namespace qh::server
