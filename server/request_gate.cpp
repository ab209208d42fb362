#include "server/request_gate.h"

#include "server/connection_guard.h"

#include <QTcpSocket>

namespace qh::server {

RequestGate::RequestGate(UpgradeCheck check, QObject* parent)
    : QTcpServer(parent)
    , check(std::move(check))
{}

void RequestGate::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    new ConnectionGuard(socket, check, [this](QTcpSocket* accepted) {
        // The HTTP server listens for pendingConnectionAvailable, which this emits.
        addPendingConnection(accepted);
    });
}

} // namespace qh::server
