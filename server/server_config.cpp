#include "server/server_config.h"

#include <QCommandLineParser>
#include <QHostAddress>

namespace qh::server {

namespace {

std::optional<qint64> positive(const QString& text, qint64 max)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value <= 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

} // namespace

ServerConfig::Parsed ServerConfig::parse(const QStringList& arguments)
{
    Parsed parsed;
    QString& error = parsed.message;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in for the hosted vault server, account service, "
                                                    "real-time hub and breach range API."));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."),
                                  QStringLiteral("N"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("SQLite file; created when it does not exist."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Address to bind (default 127.0.0.1)."),
                                  QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption control(QStringLiteral("control"),
                                     QStringLiteral("Serve the test controls under /_control/."));
    const QCommandLineOption accessLifetime(QStringLiteral("access-token-lifetime"),
                                            QStringLiteral("Access token lifetime in seconds (default 900)."),
                                            QStringLiteral("SECONDS"), QStringLiteral("900"));
    const QCommandLineOption sessionLifetime(QStringLiteral("vault-session-lifetime"),
                                             QStringLiteral("Vault session lifetime in seconds (default 3600)."),
                                             QStringLiteral("SECONDS"), QStringLiteral("3600"));
    const QCommandLineOption pingInterval(QStringLiteral("hub-ping-interval"),
                                          QStringLiteral("Milliseconds between hub pings (default 15000)."),
                                          QStringLiteral("MS"), QStringLiteral("15000"));
    const QCommandLineOption idleTimeout(QStringLiteral("idle-timeout"),
                                         QStringLiteral("Seconds a kept-alive connection may stay idle (default 30)."),
                                         QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption perClient(QStringLiteral("connections-per-client"),
                                       QStringLiteral("Connections one client address may hold (default 64)."),
                                       QStringLiteral("N"), QStringLiteral("64"));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections held in all (default: what the open-file limit allows)."), QStringLiteral("N"));
    const QCommandLineOption updates(QStringLiteral("updates"),
                                     QStringLiteral("Folder whose latest.json and files are served under /updates/ "
                                                    "over TLS; needs --tls-port, --tls-cert and --tls-key."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption tlsPort(QStringLiteral("tls-port"),
                                     QStringLiteral("Port of the TLS listener for updates; 0 picks a free one."),
                                     QStringLiteral("N"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"), QStringLiteral("PEM certificate of the TLS listener."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"), QStringLiteral("PEM private key of the TLS listener."),
                                    QStringLiteral("FILE"));
    parser.addOptions({port, database, host, control, accessLifetime, sessionLifetime, pingInterval, idleTimeout,
                       perClient, maxConnections, updates, tlsPort, tlsCert, tlsKey});
    const QCommandLineOption help = parser.addHelpOption();

    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return parsed;
    }
    if (parser.isSet(help)) {
        error = parser.helpText();
        parsed.help = true;
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return parsed;
    }

    ServerConfig config;
    if (!parser.isSet(port)) {
        error = QStringLiteral("--port is required (0 picks a free port).");
        return parsed;
    }
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535) {
        error = QStringLiteral("--port must be a number from 0 to 65535.");
        return parsed;
    }
    config.port = static_cast<quint16>(portNumber);
    config.databasePath = parser.value(database);
    if (config.databasePath.isEmpty()) {
        error = QStringLiteral("--database is required: the SQLite file that keeps the accounts and vaults.");
        return parsed;
    }
    config.host = parser.value(host);
    if (QHostAddress(config.host).isNull()) {
        error = QStringLiteral("--host must be an IP address.");
        return parsed;
    }
    config.control = parser.isSet(control);

    const auto access = positive(parser.value(accessLifetime), 365LL * 24 * 3600);
    const auto session = positive(parser.value(sessionLifetime), 365LL * 24 * 3600);
    const auto ping = positive(parser.value(pingInterval), 3600 * 1000);
    const auto idle = positive(parser.value(idleTimeout), 24 * 3600);
    if (!access || !session || !ping || !idle) {
        error = QStringLiteral("Lifetimes, the ping interval and the idle timeout must be positive numbers.");
        return parsed;
    }
    config.accessTokenLifetimeMs = *access * 1000;
    config.vaultSessionLifetimeMs = *session * 1000;
    config.hubPingIntervalMs = static_cast<int>(*ping);
    config.idleTimeoutMs = static_cast<int>(*idle * 1000);

    const auto clientConnections = positive(parser.value(perClient), 1000000);
    const auto allConnections =
        parser.isSet(maxConnections) ? positive(parser.value(maxConnections), 1000000) : std::optional<qint64>(0);
    if (!clientConnections || !allConnections) {
        error = QStringLiteral("Connection limits must be positive numbers.");
        return parsed;
    }
    config.connectionsPerClient = static_cast<int>(*clientConnections);
    config.maxConnections = static_cast<int>(*allConnections);

    config.updatesFolder = parser.value(updates);
    const bool anyTls = parser.isSet(tlsPort) || parser.isSet(tlsCert) || parser.isSet(tlsKey);
    if (!config.updatesFolder.isEmpty() || anyTls) {
        const uint tlsPortNumber = parser.value(tlsPort).toUInt(&ok);
        if (config.updatesFolder.isEmpty() || !ok || tlsPortNumber > 65535 || parser.value(tlsCert).isEmpty() ||
            parser.value(tlsKey).isEmpty()) {
            error = QStringLiteral("--updates, --tls-port (0 to 65535), --tls-cert and --tls-key go together.");
            return parsed;
        }
        config.tlsPort = static_cast<quint16>(tlsPortNumber);
        config.tlsCertificatePath = parser.value(tlsCert);
        config.tlsKeyPath = parser.value(tlsKey);
    }
    parsed.config = config;
    return parsed;
}

} // namespace qh::server
