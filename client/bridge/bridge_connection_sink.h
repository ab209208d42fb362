#pragma once

#include <QByteArray>

#include <functional>

namespace qh::client {

// What the bridge server hands authenticated connections to: the protocol service, which
// understands their messages. Called on the GUI thread only.
class BridgeConnectionSink
{
public:
    // Writes one payload to the connection as one frame; a no-op once the connection is gone.
    using Send = std::function<void(const QByteArray& payload)>;

    virtual ~BridgeConnectionSink() = default;

    // A helper has proved itself: returns the connection's identifier, 1 or more.
    virtual int openConnection(Send send) = 0;
    // One complete frame from that connection; `send` may be called before this returns.
    virtual void handleMessage(int connectionId, const QByteArray& payload) = 0;
    // The connection ended; its `send` must not be called any more.
    virtual void closeConnection(int connectionId) = 0;
};

} // namespace qh::client
