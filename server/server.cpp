#include "server/server.h"

#include "server/descriptor_limit.h"
#include "server/http_error.h"
#include "server/http_server.h"
#include "server/request_gate.h"
#include "server/update_feed.h"
#include "server/vault_hub.h"

#include <QHostAddress>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include <utility>

namespace qh::server {

Server::Server(const ServerConfig& config, QObject* parent)
    : QObject(parent)
    , config(config)
    , database(config.databasePath)
    , accounts(database)
    , mailbox(database, clock)
    , codes(database, clock)
    , codeLimiter(database, clock)
    , limiter(database, clock)
    , twoFactor(database, accounts, clock)
    , oauth(database, accounts, clock, config.accessTokenLifetimeMs)
    , sessions(database, clock, config.vaultSessionLifetimeMs)
    , access(oauth, accounts, sessions)
    , breaches(BreachRange::builtIn())
    , hub(std::make_unique<VaultHub>(sessions, config.hubPingIntervalMs))
    , accountService(database, accounts, codes, codeLimiter, mailbox, limiter, twoFactor, oauth, clock)
    , vaultService(database, access, sessions, clock)
    , itemService(database, access, clock, [this](const VaultChange& change) { hub->announce(change); })
    , folderService(database, access, clock, [this](const VaultChange& change) { hub->announce(change); })
    , controlService(accounts, mailbox, twoFactor, oauth, sessions, *hub, faults, clock)
{
    oauth.registerRoutes(routes);
    accountService.registerRoutes(routes);
    vaultService.registerRoutes(routes);
    itemService.registerRoutes(routes);
    folderService.registerRoutes(routes);
    routes.add("GET", QStringLiteral("/range/{prefix}"),
               [this](const HttpRequest& request, const RouteParams& params) { return range(request, params[0]); });
    routes.add("GET", QStringLiteral("/hubs/vault"), [](const HttpRequest&, const RouteParams&) -> HttpResponse {
        throw HttpError(400, "websocket_required", "The hub speaks WebSocket only.");
    });
    // The web vault and the account site are not part of the stand-in; a page says so, rather
    // than an error, when the application opens one of them in the browser.
    for (const auto& [path, title] : {std::pair{"/web", "Web vault"}, std::pair{"/manage", "Tarnwick account"},
                                      std::pair{"/manage/Settings/DeleteAccount", "Delete your Tarnwick account"}}) {
        routes.add("GET", QString::fromLatin1(path), [title](const HttpRequest&, const RouteParams&) {
            return HttpResponse{200,
                                QByteArray("<!doctype html><meta charset=\"utf-8\"><title>") + title +
                                    "</title><h1>" + title +
                                    "</h1><p>This page belongs to the hosted service. The stand-in server "
                                    "does not provide it.</p>\n",
                                "text/html; charset=utf-8",
                                {}};
        });
    }
    if (!config.updatesFolder.isEmpty()) {
        updates = std::make_unique<UpdateFeed>(config.updatesFolder);
    }
    if (config.control) {
        controlService.registerRoutes(controlRoutes);
        if (updates) {
            updates->registerControls(controlRoutes);
        }
    }

    http = std::make_unique<HttpServer>(routes, config.control ? &controlRoutes : nullptr, faults);
    connect(http.get(), &HttpServer::newWebSocketConnection, this, [this] {
        while (http->hasPendingWebSocketConnections()) {
            hub->accept(http->nextPendingWebSocketConnection());
        }
    });
}

Server::~Server()
{
    // Connections go first, while the services they call still exist.
    http.reset();
    updates.reset();
    hub.reset();
}

bool Server::listen(QString& error)
{
    RequestGate::Limits limits;
    limits.idleTimeoutMs = config.idleTimeoutMs;
    limits.connectionsPerClient = config.connectionsPerClient;
    limits.maxConnections =
        config.maxConnections > 0 ? config.maxConnections : DescriptorLimit::connectionsFor(DescriptorLimit::current());
    auto* gate = new RequestGate([this](const QByteArray& target) { return checkUpgrade(target); }, limits);
    if (!gate->listen(QHostAddress(config.host), config.port)) {
        error = QStringLiteral("cannot listen on %1:%2: %3").arg(config.host).arg(config.port).arg(gate->errorString());
        delete gate;
        return false;
    }
    boundPort = gate->serverPort();
    http->bind(gate);
    return !updates ||
           updates->listen(config.host, config.tlsPort, config.tlsCertificatePath, config.tlsKeyPath, error);
}

QString Server::url() const
{
    const QHostAddress address(config.host);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + config.host + u']' : config.host;
    return QStringLiteral("http://%1:%2").arg(host).arg(boundPort);
}

QString Server::updatesUrl() const
{
    if (!updates) {
        return {};
    }
    QString address = url();
    address.replace(0, 4, QStringLiteral("https"));
    return address.left(address.lastIndexOf(u':') + 1) + QString::number(updates->port());
}

std::optional<HttpResponse> Server::checkUpgrade(const QByteArray& target)
{
    try {
        if (auto maintenance = faults.maintenanceResponse()) {
            return maintenance;
        }
        const QUrl url = QUrl::fromEncoded(target);
        if (url.path() != QStringLiteral("/hubs/vault")) {
            return HttpError(404, "not_found", "There is nothing at this address.").response();
        }
        const QByteArray token =
            QUrlQuery(url).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded).toUtf8();
        const auto session = sessions.find(token);
        if (!session || !sessions.isLive(*session)) {
            HttpResponse refusal = session ? HttpError(401, "vault_session_expired").response()
                                           : HttpError(401, "vault_session_invalid").response();
            refusal.headers.emplaceBack("WWW-Authenticate", "Bearer error=\"invalid_token\"");
            return refusal;
        }
        const auto account = accounts.findById(session->accountId);
        if (account && account->status != QStringLiteral("active")) {
            return HttpError(403, ApiAccess::statusCode(*account).toStdString(),
                             ApiAccess::statusMessage(*account).toStdString())
                .response();
        }
        return std::nullopt;
    } catch (const std::exception&) {
        return HttpError(500, "server_error", "The server could not complete the request.").response();
    }
}

HttpResponse Server::range(const HttpRequest& request, const QString& prefix)
{
    const bool padding = request.header("Add-Padding").trimmed().compare("true", Qt::CaseInsensitive) == 0;
    return breaches.answer(prefix, padding);
}

} // namespace qh::server
