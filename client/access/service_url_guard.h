#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace qh::client {

// Decides whether a request may go to a service address. Plain HTTP is only for this machine,
// and there only to a listener of the same user: on a shared machine anyone can listen on a
// loopback port first and collect the tokens and passwords sent to it.
class ServiceUrlGuard
{
public:
    // Returns the text of a listening-socket table ("/proc/net/tcp", "/proc/net/tcp6");
    // an empty text when it can't be read.
    using TableReader = std::function<QByteArray(const QString& path)>;

    // A TCP socket listening on the port asked about.
    struct Listener
    {
        QHostAddress address;
        std::optional<uint> userId; // nullopt when a table's owner column isn't a number
        bool operator==(const Listener&) const = default;
    };
    // The listeners on a port, or nullopt when the kernel can't be asked (the tables are read then).
    using ListenerLookup = std::function<std::optional<QList<Listener>>(quint16 port)>;

    ServiceUrlGuard(); // the kernel's socket diagnostics, the system's tables, this process's user
    ServiceUrlGuard(TableReader reader, uint userId);
    ServiceUrlGuard(ListenerLookup lookup, TableReader fallback, uint userId);

    // Empty when a request may go to url; otherwise the sentence to show.
    QString refusal(const QUrl& url) const;

    // Plain HTTP (or WebSocket) to another machine: never usable, whoever listens.
    static bool plainOffMachine(const QUrl& url);
    // Whether refusal() has to ask who listens on url's port.
    static bool readsSocketTables(const QUrl& url);

    // Asks the kernel for just the listeners on port, IPv4 then IPv6; nullopt when it can't be asked.
    static std::optional<QList<Listener>> kernelListeners(quint16 port);
    // The same from the text tables; nullopt when neither can be read.
    static std::optional<QList<Listener>> tableListeners(const TableReader& reader, quint16 port);

private:
    ListenerLookup lookup;
    TableReader readTable;
    uint userId = 0;
};

} // namespace qh::client
