#pragma once

#include "client/bridge/bridge_connection_sink.h"
#include "vault/json_text.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <string>

namespace qh::test {

// One browser connection opened straight on a sink: builds requests with fresh ids and keeps
// every frame the sink sends back, parsed.
class BridgeBrowser
{
public:
    using Json = vault::OrderedJson;

    explicit BridgeBrowser(client::BridgeConnectionSink& sink)
        : sink(sink)
        , connectionId(sink.openConnection([this](const QByteArray& payload) {
            frames.append(vault::parseJson(std::string_view(payload.constData(), std::size_t(payload.size()))));
        }))
    {}

    // The request's id, "00000000-0000-4000-8000-" and a running number.
    std::string send(const std::string& type, Json fields = Json::object(), int version = 1)
    {
        Json request = Json::object();
        const std::string id = nextId();
        request["id"] = id;
        request["type"] = type;
        request["version"] = version;
        for (auto& [key, value] : fields.items()) {
            request[key] = value;
        }
        sendRaw(QByteArray::fromStdString(vault::dumpJson(request)));
        return id;
    }

    void sendRaw(const QByteArray& payload) { sink.handleMessage(connectionId, payload); }

    bool handshake()
    {
        const std::string id = send("handshake");
        return !frames.isEmpty() && frames.last().value("type", "") == "handshake_ack" &&
               frames.last().value("id", "") == id;
    }

    std::string nextId()
    {
        const std::string number = std::to_string(++requests);
        return "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
    }

    // The answer to a request, or null when none came.
    Json answerTo(const std::string& id) const
    {
        for (const Json& frame : frames) {
            if (frame.value("id", "") == id) {
                return frame;
            }
        }
        return nullptr;
    }

    // "type", or "error:code" for an error answer; empty when none came.
    QString outcomeOf(const std::string& id) const
    {
        const Json answer = answerTo(id);
        if (answer.is_null()) {
            return {};
        }
        if (answer["type"] == "error") {
            return QString::fromStdString("error:" + answer["error"]["code"].get<std::string>());
        }
        return QString::fromStdString(answer["type"].get<std::string>());
    }

    QString messageOf(const std::string& id) const
    {
        const Json answer = answerTo(id);
        return answer.is_object() && answer.contains("error")
                   ? QString::fromStdString(answer["error"]["message"].get<std::string>())
                   : QString();
    }

    // Pushed events (frames without an id) of this type.
    QList<Json> events(const std::string& type) const
    {
        QList<Json> found;
        for (const Json& frame : frames) {
            if (!frame.contains("id") && frame.value("type", "") == type) {
                found.append(frame);
            }
        }
        return found;
    }

    void close() { sink.closeConnection(connectionId); }

    client::BridgeConnectionSink& sink;
    QList<Json> frames;
    int requests = 0;
    const int connectionId;
};

} // namespace qh::test
