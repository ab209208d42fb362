#pragma once

#include "client/bridge/bridge_connection_sink.h"

namespace qh::client {

// Takes authenticated connections and answers nothing: the application's sink until the
// protocol service exists. The native host then answers the browser by itself.
class IdleBridgeSink : public BridgeConnectionSink
{
public:
    int openConnection(Send send) override;
    void handleMessage(int connectionId, const QByteArray& payload) override;
    void closeConnection(int connectionId) override;

private:
    int lastConnectionId = 0;
};

} // namespace qh::client
