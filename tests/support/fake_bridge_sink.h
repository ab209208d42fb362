#pragma once

#include "client/bridge/bridge_connection_sink.h"

#include <QList>
#include <QPair>

#include <map>

// Records what the bridge server tells its sink and, when asked, echoes each message back
// (the bridge tests and benchmark).
class FakeBridgeSink : public qh::client::BridgeConnectionSink
{
public:
    int openConnection(Send send) override
    {
        sends[++lastId] = std::move(send);
        opened.append(lastId);
        return lastId;
    }

    void handleMessage(int connectionId, const QByteArray& payload) override
    {
        messages.append({connectionId, payload});
        if (echo) {
            sends[connectionId](payload);
        }
    }

    void closeConnection(int connectionId) override
    {
        closed.append(connectionId);
        sends.erase(connectionId);
    }

    bool echo = false;
    QList<int> opened;
    QList<QPair<int, QByteArray>> messages;
    QList<int> closed;

private:
    int lastId = 0;
    std::map<int, Send> sends;
};
