#pragma once

#include "client/access/http_transport.h"

#include <QString>
#include <QTest>

#include <algorithm>
#include <deque>
#include <functional>
#include <stdexcept>

namespace qh::test {

// An HttpTransport whose requests wait until the test answers them, so that races such as
// two concurrent 401s can be staged exactly. Optionally answers by itself through a handler.
class ScriptedTransport : public client::HttpTransport
{
public:
    struct Pending
    {
        client::HttpRequest request;
        Completion completion;
    };

    // When set, answers every request at once (the handler sees each request in turn).
    std::function<client::HttpResponse(const client::HttpRequest&)> autoAnswer;

    void send(client::HttpRequest request, Completion completion) override
    {
        sent.push_back(request);
        if (autoAnswer) {
            completion(autoAnswer(request));
            return;
        }
        pending.push_back({std::move(request), std::move(completion)});
    }

    // Answers the oldest waiting request.
    void answer(int status, const QByteArray& body = {})
    {
        Pending next = std::move(pending.front());
        pending.pop_front();
        next.completion(client::HttpResponse{status, body, {}});
    }

    // Answers the oldest waiting request whose URL ends with the suffix, waiting for it to be sent
    // first: some requests follow work on another thread.
    void answerUrl(const QString& suffix, int status, const QByteArray& body = {})
    {
        (void)QTest::qWaitFor([&] { return isPending(suffix); }, 10000);
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->request.url.endsWith(suffix)) {
                Pending next = std::move(*it);
                pending.erase(it);
                next.completion(client::HttpResponse{status, body, {}});
                return;
            }
        }
        throw std::logic_error("no pending request for " + suffix.toStdString());
    }

    bool isPending(const QString& suffix) const
    {
        return std::any_of(pending.begin(), pending.end(),
                           [&](const Pending& p) { return p.request.url.endsWith(suffix); });
    }

    int countSent(const QString& urlSuffix) const
    {
        return int(std::count_if(sent.begin(), sent.end(),
                                 [&](const client::HttpRequest& r) { return r.url.endsWith(urlSuffix); }));
    }

    static QByteArray header(const client::HttpRequest& request, const QByteArray& name)
    {
        for (const auto& [key, value] : request.headers) {
            if (key == name) {
                return value;
            }
        }
        return {};
    }

    std::vector<client::HttpRequest> sent;
    std::deque<Pending> pending;
};

} // namespace qh::test
