/*
 * Maps each /_control/ endpoint onto one handler method that reads its query or JSON body, finds
 * the named account where there is one, and calls straight into the shared stores and services
 * held by reference. Bad input is reported by throwing (invalidField, or HttpError 404 from
 * accountFor) rather than by building an error answer, and success returns a small JSON object.
 * The routes capture this, so the service and every object passed to the constructor must outlive
 * the router's use of them.
 */
#include "server/control_service.h"

#include "server/account_store.h"
#include "server/clock.h"
#include "server/fault_injector.h"
#include "server/http_error.h"
#include "server/json_body.h"
#include "server/mailbox.h"
#include "server/oauth_service.h"
#include "server/router.h"
#include "server/server_time.h"
#include "server/two_factor.h"
#include "server/vault_hub.h"
#include "server/vault_sessions.h"

#include <QDateTime>
#include <QUrl>

namespace qh::server {

namespace {

using Json = vault::OrderedJson;

// The only status values setAccount accepts; anything else is rejected before the store is
// touched.
const QStringList statuses = {"active", "suspended", "erased", "closed"};

// Accepts ISO 8601 text with optional milliseconds and returns milliseconds since the epoch; field
// names the JSON field in the error thrown for text that does not parse.
std::int64_t parseTime(const std::string& text, const char* field)
{
    const QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!time.isValid()) {
        throw invalidField(field, std::string(field) + " must be an ISO 8601 time.");
    }
    return time.toMSecsSinceEpoch();
}

} // namespace

ControlService::ControlService(AccountStore& accounts, Mailbox& mailbox, TwoFactor& twoFactor, OAuthService& oauth,
                               VaultSessions& sessions, VaultHub& hub, FaultInjector& faults, Clock& clock)
    : accounts(accounts)
    , mailbox(mailbox)
    , twoFactor(twoFactor)
    , oauth(oauth)
    , sessions(sessions)
    , hub(hub)
    , faults(faults)
    , clock(clock)
{}

void ControlService::registerRoutes(Router& router)
{
    // Wraps each member handler in a lambda that holds this and the member pointer and prefixes
    // the path with /_control/; any route parameters are discarded.
    const auto route = [&](const char* method, const char* path,
                           HttpResponse (ControlService::*handler)(const HttpRequest&)) {
        router.add(
            method, QStringLiteral("/_control/") + QLatin1String(path),
            [this, handler](const HttpRequest& request, const RouteParams&) { return (this->*handler)(request); });
    };
    route("GET", "mailbox", &ControlService::mailboxMessages);
    route("POST", "totp", &ControlService::enableTotp);
    route("POST", "account", &ControlService::setAccount);
    route("POST", "expire-tokens", &ControlService::expireTokens);
    route("POST", "expire-vault-sessions", &ControlService::expireVaultSessions);
    route("POST", "maintenance", &ControlService::setMaintenance);
    route("POST", "inject", &ControlService::inject);
    route("POST", "latency", &ControlService::setLatency);
    route("GET", "hub", &ControlService::hubConnections);
    route("POST", "hub/drop", &ControlService::dropHub);
    route("POST", "clock", &ControlService::advanceClock);
}

// Throws 404 user_not_found when no account has this email, so a handler that names an account
// stops before changing anything. The account is returned as a copy.
Account ControlService::accountFor(const std::string& email)
{
    const auto account = accounts.findByEmail(QString::fromStdString(email));
    if (!account) {
        throw HttpError(404, "user_not_found", "There is no account for this email.");
    }
    return *account;
}

HttpResponse ControlService::mailboxMessages(const HttpRequest& request)
{
    // The email comes fully percent-decoded from the query string; an absent or empty value is an
    // invalid field.
    const QString email = request.query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded);
    if (email.isEmpty()) {
        throw invalidField("email", "email is required.");
    }
    return jsonResponse(200, mailbox.messagesFor(email));
}

HttpResponse ControlService::enableTotp(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    const Account account = accountFor(body.requireString("email"));
    // The secret and recovery codes go back in the answer, so the caller can produce TOTP codes
    // for this account itself.
    const TwoFactor::Enabled enabled = twoFactor.enable(account.id);
    Json codes = Json::array();
    for (const QString& code : enabled.recoveryCodes) {
        codes.push_back(code.toStdString());
    }
    // The email is percent-encoded before it becomes the label, so characters such as @ cannot
    // break the otpauth URI.
    const QString link = QStringLiteral("otpauth://totp/Tarnwick:%1?secret=%2&issuer=Tarnwick")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(account.email)), enabled.secret);
    return jsonResponse(
        200, {{"secret", enabled.secret.toStdString()}, {"otpauth", link.toStdString()}, {"recoveryCodes", codes}});
}

HttpResponse ControlService::setAccount(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    const Account account = accountFor(body.requireString("email"));
    // Any one of the three keys triggers a status update. A missing status keeps the current one,
    // a missing message becomes empty and a missing deletionDueAt becomes 0. For example,
    // {"email": e, "message": "x"} on an active account calls setStatus(id, "active", "x", 0).
    if (body.has("status") || body.has("message") || body.has("deletionDueAt")) {
        const QString status =
            QString::fromStdString(body.optionalString("status").value_or(account.status.toStdString()));
        if (!statuses.contains(status)) {
            throw invalidField("status", "status must be active, suspended, erased or closed.");
        }
        const auto due = body.optionalString("deletionDueAt");
        accounts.setStatus(account.id, status, QString::fromStdString(body.optionalString("message").value_or("")),
                           due ? parseTime(*due, "deletionDueAt") : 0);
    }
    // Applied only when the key is present, so leaving it out keeps the flag as it is.
    if (body.has("readOnly")) {
        accounts.setReadOnly(account.id, body.optionalBool("readOnly", false));
    }
    // Read again after the changes, so the answer shows what the store now holds rather than the
    // copy taken above.
    const Account changed = *accounts.findById(account.id);
    return jsonResponse(200, {{"status", changed.status.toStdString()}, {"readOnly", changed.readOnly}});
}

HttpResponse ControlService::expireTokens(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    oauth.expireAccessTokens(accountFor(body.requireString("email")).id);
    return jsonResponse(200, Json::object());
}

HttpResponse ControlService::expireVaultSessions(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    // The ids of the ended sessions go on to the hub's endSessions, and their count is answered as
    // expired.
    const QStringList ended = sessions.expireAll(accountFor(body.requireString("email")).id);
    hub.endSessions(ended);
    return jsonResponse(200, {{"expired", ended.size()}});
}

HttpResponse ControlService::setMaintenance(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    // enabled defaults to true, so a body without it turns maintenance on and only an explicit
    // false clears it. message and until default to empty strings.
    if (!body.optionalBool("enabled", true)) {
        faults.setMaintenance(std::nullopt);
    } else {
        faults.setMaintenance(
            FaultInjector::Maintenance{QString::fromStdString(body.optionalString("message").value_or("")),
                                       QString::fromStdString(body.optionalString("until").value_or(""))});
    }
    return jsonResponse(200, Json::object());
}

HttpResponse ControlService::inject(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    // With clear set, every injection is removed and all other fields are ignored.
    if (body.optionalBool("clear", false)) {
        faults.clearInjections();
        return jsonResponse(200, Json::object());
    }
    const QString prefix = QString::fromStdString(body.requireString("pathPrefix"));
    // The method is upper-cased, so "get" and "GET" inject alike; when absent it is passed on
    // empty.
    const QByteArray method = QByteArray::fromStdString(body.optionalString("method").value_or("")).toUpper();
    // status must lie within 100 to 599; count defaults to 1 and is bounded to 1 through 1000000.
    const auto status = static_cast<int>(body.requireInteger("status", 100, 599));
    const auto count = static_cast<int>(body.optionalInteger("count", 1, 1000000).value_or(1));
    HttpResponse answer;
    answer.status = status;
    const auto given = body.json().find("body");
    // An absent or null body gives {"error":"injected"}; any other non-string JSON value is
    // serialized as it stands. Both keep the answer's default content type.
    if (given == body.json().end() || given->is_null()) {
        answer.body = QByteArray::fromStdString(vault::dumpJson({{"error", "injected"}}));
    } else if (given->is_string()) {
        // A string is sent as it is, for answers that are not JSON at all.
        answer.body = QByteArray::fromStdString(given->get<std::string>());
        answer.contentType = "text/html";
    } else {
        answer.body = QByteArray::fromStdString(vault::dumpJson(*given));
    }
    faults.inject(prefix, method, answer, count);
    return jsonResponse(200, Json::object());
}

HttpResponse ControlService::setLatency(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    // The delay is bounded to 0 through 600000 ms; an absent pathPrefix is passed on as an empty
    // string.
    faults.setLatency(static_cast<int>(body.requireInteger("milliseconds", 0, 600000)),
                      QString::fromStdString(body.optionalString("pathPrefix").value_or("")));
    return jsonResponse(200, Json::object());
}

HttpResponse ControlService::hubConnections(const HttpRequest&)
{
    return jsonResponse(200, {{"connections", hub.connectionCount()}});
}

HttpResponse ControlService::dropHub(const HttpRequest& request)
{
    // An empty body is read as {}, so a bare POST leaves accountId empty and hub.drop receives
    // nullopt. The count it returns is answered as dropped.
    const JsonBody body = JsonBody::parse(request.body.isEmpty() ? QByteArrayLiteral("{}") : request.body);
    std::optional<QString> accountId;
    if (const auto email = body.optionalString("email")) {
        accountId = accountFor(*email).id;
    }
    return jsonResponse(200, {{"dropped", hub.drop(accountId)}});
}

HttpResponse ControlService::advanceClock(const HttpRequest& request)
{
    const JsonBody body = JsonBody::parse(request.body);
    // Back as well as forward: a test dates an item over a year into the past this way.
    constexpr std::int64_t tenYears = 10LL * 365 * 24 * 3600;
    // Seconds become milliseconds. The bound is 10*365*24*3600 = 315360000 s, so one call moves
    // the clock by at most 315360000000 ms either way. The answer formats the clock's time after
    // the move.
    clock.advance(body.requireInteger("advanceSeconds", -tenYears, tenYears) * 1000);
    return jsonResponse(200, {{"now", formatTime(clock.nowMs())}});
}

} // namespace qh::server
