#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qh::server {

// The command line: tarnwick-server --port N --database FILE [--host ADDR] [--control]
// [--updates DIR --tls-port N --tls-cert FILE --tls-key FILE] …
struct ServerConfig
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    QString databasePath;
    bool control = false;
    std::int64_t accessTokenLifetimeMs = 15 * 60 * 1000;
    std::int64_t vaultSessionLifetimeMs = 60 * 60 * 1000;
    int hubPingIntervalMs = 15000;
    int idleTimeoutMs = 30000;
    int connectionsPerClient = 64;
    int maxConnections = 0; // 0: as many as the descriptor limit allows
    // Published updates, served over TLS on a port of their own; empty: none.
    QString updatesFolder;
    quint16 tlsPort = 0;
    QString tlsCertificatePath;
    QString tlsKeyPath;

    struct Parsed;
    static Parsed parse(const QStringList& arguments);
};

// A usable configuration, or the text to print instead: the help (help set) or what is wrong.
struct ServerConfig::Parsed
{
    std::optional<ServerConfig> config;
    QString message;
    bool help = false;
};

} // namespace qh::server
