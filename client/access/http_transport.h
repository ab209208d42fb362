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
    // A larger answer, or one still arriving at the deadline, counts as no answer: a broken or
    // hostile server must not fill the memory or hold a request forever.
    qint64 maxResponseBytes = 8 * 1024 * 1024;
    int deadlineMs = 120000;
};

struct HttpResponse
{
    int status = 0; // 0: no HTTP response at all (connection, time-out, TLS, refused by the transport)
    QByteArray body;
    QString failure; // with status 0: a sentence for the user when the transport knows why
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
