#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace qh::client {

struct HttpRequest
{
    QByteArray method;
    QString url;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // sent in this order
    QByteArray body;
};

struct HttpResponse
{
    int status = 0; // 0: no HTTP response at all (connection, time-out, TLS)
    QByteArray body;
};

// The one HTTP call everything above it needs; tests replace it with a scripted fake.
class HttpTransport
{
public:
    using Completion = std::function<void(HttpResponse)>;

    virtual ~HttpTransport() = default;
    // The completion runs later on the GUI thread, exactly once, unless the transport is gone first.
    virtual void send(HttpRequest request, Completion completion) = 0;
};

} // namespace qh::client
