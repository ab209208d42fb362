/*
 * Holds the fault state that the control interface sets and checks it for each ordinary request.
 * intercept answers every request with a 503 while a maintenance window is set. Otherwise it
 * answers with the oldest scripted answer whose path prefix and method match, using up one of that
 * answer's remaining uses. latencyFor is a separate lookup that gives the delay for a path.
 */
#include "server/fault_injector.h"

#include "server/http_error.h"

namespace qh::server {

void FaultInjector::setMaintenance(std::optional<Maintenance> value)
{
    maintenance = std::move(value);
}

std::optional<HttpResponse> FaultInjector::maintenanceResponse() const
{
    if (!maintenance) {
        return std::nullopt;
    }
    vault::OrderedJson extra = vault::OrderedJson::object();
    if (!maintenance->until.isEmpty()) {
        extra["until"] = maintenance->until.toStdString();
    }
    HttpResponse response = HttpError(503, "maintenance", maintenance->message.toStdString(), extra).response();
    // The retry hint is a fixed 60 seconds, whether or not an "until" value is set.
    response.headers.emplaceBack("Retry-After", "60");
    return response;
}

void FaultInjector::inject(const QString& pathPrefix, const QByteArray& method, const HttpResponse& answer, int count)
{
    // A count of zero or less stores nothing, so a stored injection always has at least one use
    // left.
    if (count > 0) {
        injections.push_back({pathPrefix, method, answer, count});
    }
}

void FaultInjector::clearInjections()
{
    injections.clear();
}

void FaultInjector::setLatency(int milliseconds, const QString& pathPrefix)
{
    latencyMs = milliseconds;
    latencyPrefix = pathPrefix;
}

std::optional<HttpResponse> FaultInjector::intercept(const HttpRequest& request)
{
    if (auto response = maintenanceResponse()) {
        return response;
    }
    for (auto it = injections.begin(); it != injections.end(); ++it) {
        if (!request.path.startsWith(it->pathPrefix) || (!it->method.isEmpty() && it->method != request.method)) {
            continue;
        }
        HttpResponse answer = it->answer;
        // The count goes down before the check, so count 3 answers exactly three requests. Erasing
        // invalidates it, and the loop returns straight after.
        if (--it->remaining <= 0) {
            injections.erase(it);
        }
        return answer;
    }
    return std::nullopt;
}

int FaultInjector::latencyFor(const QString& path) const
{
    // An empty prefix matches every path.
    return path.startsWith(latencyPrefix) ? latencyMs : 0;
}

} // namespace qh::server
