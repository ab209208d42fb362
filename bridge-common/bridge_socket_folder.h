#pragma once

#include <QString>

namespace qh::client {

// A Unix socket address holds at most 107 bytes, fewer than a deep data directory and the pipe
// name need together. Both ends therefore reach the socket through a descriptor of the runtime
// folder (/proc/self/fd/N/<pipe name>), which keeps the address short wherever the folder is.

// Owns the runtime folder's descriptor while the socket listens; the folder must exist.
class BridgeSocketFolder
{
public:
    explicit BridgeSocketFolder(const QString& dataDir);
    BridgeSocketFolder(const BridgeSocketFolder&) = delete;
    BridgeSocketFolder& operator=(const BridgeSocketFolder&) = delete;
    ~BridgeSocketFolder();

    // A listening socket (only its owner may use the file), replacing one left by a crash; -1 on failure.
    int listen();
    // Removes the socket file.
    void removeSocket();
    // A socket connected to the application's; -1 when nothing listens.
    int connect();

private:
    QByteArray address() const;

    QByteArray name;
    int folder = -1;
};

} // namespace qh::client
