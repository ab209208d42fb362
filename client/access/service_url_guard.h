#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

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

    ServiceUrlGuard(); // the system's tables and this process's user
    ServiceUrlGuard(TableReader reader, uint userId);

    // Empty when a request may go to url; otherwise the sentence to show.
    QString refusal(const QUrl& url) const;

    // Plain HTTP (or WebSocket) to another machine: never usable, whoever listens.
    static bool plainOffMachine(const QUrl& url);
    // Whether refusal() has to read the socket tables for url, which takes milliseconds.
    static bool readsSocketTables(const QUrl& url);

private:
    TableReader readTable;
    uint userId = 0;
};

} // namespace qh::client
