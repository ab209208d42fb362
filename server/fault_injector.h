#pragma once

#include "server/http_message.h"

#include <QString>

#include <deque>
#include <optional>

namespace qh::server {

// What the control interface can make the server do at bad moments: a maintenance window
// (503 on everything), scripted answers for the next requests under a path prefix (429 bursts,
// 500s), and slow answers.
class FaultInjector
{
public:
    struct Maintenance
    {
        QString message; // empty: the client shows its own text
        QString until;
    };

    void setMaintenance(std::optional<Maintenance> maintenance);
    std::optional<HttpResponse> maintenanceResponse() const;

    // method empty: any method. Each matching request uses up one of count answers.
    void inject(const QString& pathPrefix, const QByteArray& method, const HttpResponse& answer, int count);
    void clearInjections();

    void setLatency(int milliseconds, const QString& pathPrefix);

    // Maintenance first, then the oldest injection that matches.
    std::optional<HttpResponse> intercept(const HttpRequest& request);
    int latencyFor(const QString& path) const;

private:
    struct Injection
    {
        QString pathPrefix;
        QByteArray method;
        HttpResponse answer;
        int remaining = 0;
    };

    std::optional<Maintenance> maintenance;
    std::deque<Injection> injections;
    int latencyMs = 0;
    QString latencyPrefix;
};

} // namespace qh::server
