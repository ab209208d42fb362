#include "client/access/api_client.h"

#include "client/access/error_messages.h"
#include "client/access/form_encoding.h"
#include "client/access/http_transport.h"
#include "client/access/token_store.h"
#include "client/sync/vault_session_source.h"

namespace qh::client {

namespace {

const QString unreachable = QStringLiteral("Can't reach Passwords. Check your connection.");
const QString signInAgain = QStringLiteral("You need to sign in again.");
const QString genericFailure = QStringLiteral("Something went wrong. Try again.");
const QString defaultMaintenance = QStringLiteral(
    "Passwords is down for maintenance. Your vault is safe and nothing is lost; please try again shortly.");

bool isVaultSessionFailure(int status, const std::optional<QString>& code)
{
    if (!code) {
        return false;
    }
    return (status == 401 && *code == QStringLiteral("vault_session_invalid")) ||
           (status == 423 &&
            (*code == QStringLiteral("vault_locked") || *code == QStringLiteral("vault_session_expired")));
}

QString noAnswer(const HttpResponse& response)
{
    return response.failure.isEmpty() ? unreachable : response.failure;
}

// The whole vault arrives in the item and folder lists; every other answer is small.
void sizeFor(HttpRequest& request, const QByteArray& method, const QString& path)
{
    if (method == "GET" && (path == QStringLiteral("/items") || path == QStringLiteral("/folders"))) {
        request.maxResponseBytes = 256 * 1024 * 1024;
        request.deadlineMs = 600000;
    }
}

} // namespace

struct ApiClient::Attempt
{
    QByteArray method;
    QString path;
    std::optional<QByteArray> body;
    bool withSession = false;
    Completion completion;
    bool refreshed = false;
    bool renewed = false;
};

ApiClient::ApiClient(HttpTransport& transportService, TokenStore& tokenStore, QString apiBase, QString authBase,
                     QString client)
    : transport(transportService)
    , tokens(tokenStore)
    , apiBaseUrl(std::move(apiBase))
    , authBaseUrl(std::move(authBase))
    , clientId(std::move(client))
{}

ApiClient::~ApiClient() = default;

void ApiClient::request(const QByteArray& method, const QString& path, std::optional<QByteArray> body, bool withSession,
                        Completion completion)
{
    auto attempt = std::make_shared<Attempt>();
    attempt->method = method;
    attempt->path = path;
    if (!body && (method == "POST" || method == "PUT")) {
        body = QByteArrayLiteral("{}");
    }
    attempt->body = std::move(body);
    attempt->withSession = withSession;
    attempt->completion = std::move(completion);
    run(attempt);
}

void ApiClient::run(const std::shared_ptr<Attempt>& attempt)
{
    HttpRequest httpRequest;
    httpRequest.method = attempt->method;
    httpRequest.url = apiBaseUrl + attempt->path;
    sizeFor(httpRequest, attempt->method, attempt->path);
    httpRequest.headers.emplace_back("Accept", "application/json");
    if (tokens.tokens()) {
        httpRequest.headers.emplace_back("Authorization", "Bearer " + tokens.tokens()->accessToken.toUtf8());
    }
    if (attempt->withSession && session != nullptr) {
        if (const auto token = session->token()) {
            httpRequest.headers.emplace_back("X-Vault-Session", token->toUtf8());
        }
    }
    if (attempt->body) {
        httpRequest.headers.emplace_back("Content-Type", "application/json");
        httpRequest.body = *attempt->body;
    }

    transport.send(std::move(httpRequest),
                   [this, alive = std::weak_ptr<int>(lifetime), attempt](HttpResponse response) {
                       if (alive.expired()) {
                           return;
                       }
                       if (response.status == 0) {
                           attempt->completion(ApiError{0, std::nullopt, noAnswer(response), true});
                       } else if (response.status >= 200 && response.status <= 299) {
                           attempt->completion(std::move(response.body));
                       } else {
                           handleFailure(attempt, response.status, response.body);
                       }
                   });
}

void ApiClient::handleFailure(const std::shared_ptr<Attempt>& attempt, int status, const QByteArray& responseBody)
{
    const std::optional<vault::OrderedJson> body = jsonObjectBody(responseBody);
    const std::optional<QString> code = stringMember(body, "error");

    // A plain 401 means the access token is no longer accepted; one refresh may fix that.
    if (status == 401 && !code) {
        const bool canRefresh = tokens.tokens() && tokens.tokens()->refreshToken;
        if (attempt->refreshed || !canRefresh) {
            endSession(attempt);
            return;
        }
        attempt->refreshed = true;
        refresh([this, attempt](Refresh outcome, const ApiError& error) {
            switch (outcome) {
            case Refresh::Refreshed:
                run(attempt);
                break;
            case Refresh::Rejected:
                endSession(attempt);
                break;
            case Refresh::Unavailable:
                attempt->completion(error);
                break;
            }
        });
        return;
    }

    ApiError error{status, body, errorMessageFor(status, body, genericFailure), false};

    if (isVaultSessionFailure(status, code) && attempt->withSession && !attempt->renewed && session != nullptr) {
        attempt->renewed = true;
        session->renew([this, alive = std::weak_ptr<int>(lifetime), attempt, error](bool renewed) {
            if (alive.expired()) {
                return;
            }
            if (renewed) {
                run(attempt);
            } else {
                attempt->completion(error);
            }
        });
        return;
    }

    if (status == 403) {
        const std::optional<QString> accountCode = code ? code : stringMember(body, "code");
        if (accountCode &&
            (*accountCode == QStringLiteral("account.suspended") || *accountCode == QStringLiteral("account.erased"))) {
            signal(ClientSignal{ClientSignal::Kind::Closed,
                                ClosedInfo{*accountCode, stringMember(body, "message"), stringMember(body, "until")},
                                std::nullopt});
        }
    } else if (status == 503 && code == QStringLiteral("maintenance")) {
        const auto message = stringMember(body, "message");
        const QString text = message && !message->trimmed().isEmpty() ? *message : defaultMaintenance;
        signal(ClientSignal{ClientSignal::Kind::Maintenance, std::nullopt,
                            MaintenanceInfo{text, stringMember(body, "until")}});
    }
    attempt->completion(error);
}

void ApiClient::endSession(const std::shared_ptr<Attempt>& attempt)
{
    if (tokens.tokens()) {
        tokens.clear();
        signal(ClientSignal{ClientSignal::Kind::SignedOut, std::nullopt, std::nullopt});
    }
    attempt->completion(ApiError{401, std::nullopt, signInAgain, false});
}

void ApiClient::refresh(RefreshCompletion completion)
{
    refreshWaiters.push_back(std::move(completion));
    if (refreshWaiters.size() > 1) {
        return; // one refresh is already on its way and serves every waiter
    }
    const auto& current = tokens.tokens();
    if (!current || !current->refreshToken) {
        finishRefresh(Refresh::Rejected, ApiError{});
        return;
    }

    HttpRequest httpRequest;
    httpRequest.method = "POST";
    httpRequest.url = authBaseUrl + QStringLiteral("/connect/token");
    httpRequest.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    httpRequest.body = formEncode({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                   {QStringLiteral("client_id"), clientId},
                                   {QStringLiteral("refresh_token"), *current->refreshToken}});
    transport.send(std::move(httpRequest), [this, alive = std::weak_ptr<int>(lifetime)](HttpResponse response) {
        if (alive.expired()) {
            return;
        }
        if (response.status == 0) {
            finishRefresh(Refresh::Unavailable, ApiError{0, std::nullopt, noAnswer(response), true});
            return;
        }
        if (response.status >= 500) {
            finishRefresh(Refresh::Unavailable,
                          ApiError{response.status, std::nullopt,
                                   QStringLiteral("Tarnwick sign-in can't be reached right now. Please try again."),
                                   false});
            return;
        }
        if (response.status >= 200 && response.status <= 299) {
            if (const auto renewed = readTokens(response.body, tokens.tokens())) {
                tokens.save(*renewed);
                finishRefresh(Refresh::Refreshed, ApiError{});
                return;
            }
        }
        finishRefresh(Refresh::Rejected, ApiError{});
    });
}

void ApiClient::finishRefresh(Refresh outcome, const ApiError& error)
{
    // Taken out first: a waiter may start the next refresh.
    const std::vector<RefreshCompletion> waiters = std::exchange(refreshWaiters, {});
    for (const RefreshCompletion& waiter : waiters) {
        waiter(outcome, error);
    }
}

void ApiClient::signal(const ClientSignal& clientSignal) const
{
    if (onSignal) {
        onSignal(clientSignal);
    }
}

} // namespace qh::client
