#include "platform/show_request_listener.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace qh::platform {

namespace {

constexpr QByteArrayView showRequest = "show\n";
constexpr QByteArrayView quickSearchRequest = "quick-search\n";
constexpr qint64 longestRequest = quickSearchRequest.size();
constexpr int requestTimeoutMs = 2000;

// The socket sits in a private directory already; checking the peer's user as well means
// a mistaken fallback directory can never let another user poke the window.
bool peerIsSameUser(QLocalSocket* socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
        0) {
        return false;
    }
    return credentials.uid == ::getuid();
}

} // namespace

ShowRequestListener::ShowRequestListener(qintptr listeningDescriptor, QObject* parent)
    : QObject(parent)
    , server(new QLocalServer(this))
{
    if (listeningDescriptor < 0 || !server->listen(listeningDescriptor)) {
        if (listeningDescriptor >= 0) {
            ::close(static_cast<int>(listeningDescriptor));
        }
        return;
    }
    connect(server, &QLocalServer::newConnection, this, &ShowRequestListener::acceptPending);
}

bool ShowRequestListener::isListening() const
{
    return server->isListening();
}

void ShowRequestListener::acceptPending()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // A peer that connects and says nothing must not hold the socket forever.
        QTimer::singleShot(requestTimeoutMs, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0) {
            readRequest(socket);
        }
    }
}

void ShowRequestListener::readRequest(QLocalSocket* socket)
{
    // One line each; anything longer is no request of ours.
    if (!socket->canReadLine() && socket->bytesAvailable() < longestRequest) {
        return;
    }
    const QByteArray request = socket->readLine(longestRequest + 1);
    socket->disconnectFromServer();
    if (request == showRequest) {
        emit showRequested();
    } else if (request == quickSearchRequest) {
        emit quickSearchRequested();
    }
}

} // namespace qh::platform
