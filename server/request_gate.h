#pragma once

#include "server/http_message.h"

#include <QTcpServer>

#include <functional>
#include <optional>

namespace qh::server {

// The listening socket, placed in front of the HTTP server: it reads every request head on a
// connection before the HTTP server does, and answers on its own what the HTTP server would
// get wrong. A WebSocket upgrade with a bad token is refused with 401 (the HTTP server could
// only accept it); a body over 1 MiB is refused with 413 before any of it is buffered; chunked
// bodies, oversized heads and malformed heads end the connection with a JSON error.
class RequestGate : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qint64 maxBodyBytes = 1024 * 1024;
    static constexpr int firstHeadTimeoutMs = 30000;

    // Called with the request target of an upgrade; an answer refuses the upgrade with it.
    using UpgradeCheck = std::function<std::optional<HttpResponse>(const QByteArray& target)>;

    explicit RequestGate(UpgradeCheck check, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    UpgradeCheck check;
};

} // namespace qh::server
