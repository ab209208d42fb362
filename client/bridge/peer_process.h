#pragma once

#include <QString>

#include <sys/types.h>

namespace qh::client {

// The process at the other end of an accepted local socket.
struct PeerProcess
{
    bool sameUser = false; // runs as this process's user; nothing else below is read otherwise
    QString executable;    // the running program's path; empty when it couldn't be read
    dev_t device = 0;      // and the file it runs, which a later rename can't change
    ino_t inode = 0;
};

// Reads the peer of a connected socket descriptor. Never throws; what can't be read stays empty.
PeerProcess identifyPeer(qintptr socketDescriptor);

// Whether that process runs the file at expectedPath: same path with links resolved, and the
// very same file, not one renamed over it since.
bool runsProgram(const PeerProcess& peer, const QString& expectedPath);

} // namespace qh::client
