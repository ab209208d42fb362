#include "client/bridge/idle_bridge_sink.h"

namespace qh::client {

int IdleBridgeSink::openConnection(Send /*send*/)
{
    return ++lastConnectionId;
}

void IdleBridgeSink::handleMessage(int /*connectionId*/, const QByteArray& /*payload*/) {}

void IdleBridgeSink::closeConnection(int /*connectionId*/) {}

} // namespace qh::client
