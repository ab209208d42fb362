#pragma once

#include "client/access/api_error.h"
#include "client/access/client_signal.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qh::client {

class HttpTransport;
class TokenStore;
class VaultSessionSource;

// Authenticated requests to the vault server. Recovers by itself where it can: one shared
// token refresh for any number of 401s, one vault-session renewal per request, and reports
// sign-out, closed accounts and maintenance to its owner.
class ApiClient
{
public:
    enum class Refresh {
        Refreshed = 0,
        Rejected = 1,
        Unavailable = 2,
    };

    using Completion = std::function<void(Result<QByteArray>)>;
    using RefreshCompletion = std::function<void(Refresh, ApiError)>;
    using SignalHandler = std::function<void(const ClientSignal&)>;

    ApiClient(HttpTransport& transport, TokenStore& tokens, QString apiBaseUrl, QString authBaseUrl, QString clientId);
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    void setSessionSource(VaultSessionSource* source) { session = source; }
    void setSignalHandler(SignalHandler handler) { onSignal = std::move(handler); }

    // path is appended to the API base as it is; the completion gets the body of a 2xx answer.
    void request(const QByteArray& method, const QString& path, std::optional<QByteArray> body, bool withSession,
                 Completion completion);

    void refresh(RefreshCompletion completion);

private:
    struct Attempt;

    void run(const std::shared_ptr<Attempt>& attempt);
    void handleFailure(const std::shared_ptr<Attempt>& attempt, int status, const QByteArray& responseBody);
    void endSession(const std::shared_ptr<Attempt>& attempt);
    void finishRefresh(Refresh outcome, const ApiError& error);
    void signal(const ClientSignal& clientSignal) const;

    HttpTransport& transport;
    TokenStore& tokens;
    QString apiBaseUrl;
    QString authBaseUrl;
    QString clientId;
    VaultSessionSource* session = nullptr;
    SignalHandler onSignal;
    std::vector<RefreshCompletion> refreshWaiters;
    // Completions that outlive the client find this expired and do nothing.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

} // namespace qh::client
