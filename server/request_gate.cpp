#include "server/request_gate.h"

#include "server/connection_guard.h"

#include <QLoggingCategory>
#include <QPointer>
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
    // Making room for the address also makes room overall.
    const bool room = (openConnections.value(peer) < limits.connectionsPerClient || makeRoom(&peer)) &&
                      (connections.size() < limits.maxConnections || makeRoom(nullptr));
    if (!room) {
        if (!refusedPeers.contains(peer)) {
            refusedPeers.insert(peer);
            qCWarning(lcGate, "no room for %s: every connection that could go owes an answer",
                      qUtf8Printable(peer.toString()));
        }
        // Closed before anything is read: a refused connection must cost nothing to keep.
        socket->abort();
        delete socket;
        return;
    }
    ++openConnections[peer];
    auto* guard = new ConnectionGuard(socket, check, limits.idleTimeoutMs, [this](QTcpSocket* accepted) {
        // The HTTP server listens for pendingConnectionAvailable, which this emits.
        addPendingConnection(accepted);
    });
    connections.insert(socket, Tracked{socket, peer, guard});
    connect(socket, &QObject::destroyed, this, &RequestGate::release);
}

bool RequestGate::makeRoom(const QHostAddress* peer)
{
    const Tracked* chosen = nullptr;
    auto chosenStanding = ConnectionGuard::Standing::Busy;
    for (const Tracked& tracked : std::as_const(connections)) {
        if (peer && tracked.peer != *peer) {
            continue;
        }
        const auto standing = tracked.guard->standing();
        if (standing == ConnectionGuard::Standing::Busy) {
            continue;
        }
        if (!chosen || standing < chosenStanding ||
            (standing == chosenStanding && tracked.guard->lastActive() < chosen->guard->lastActive())) {
            chosen = &tracked;
            chosenStanding = standing;
        }
    }
    if (!chosen) {
        return false;
    }
    QPointer<QTcpSocket> socket(chosen->socket);
    qCDebug(lcGate, "closing a connection of %s to make room", qUtf8Printable(chosen->peer.toString()));
    // Counted out now: the socket itself goes later.
    release(socket);
    socket->abort();
    if (socket) {
        socket->deleteLater();
    }
    return true;
}

void RequestGate::release(QObject* socket)
{
    const auto tracked = connections.find(socket);
    if (tracked == connections.end()) {
        return;
    }
    const QHostAddress peer = tracked->peer;
    connections.erase(tracked);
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
