#include "client/bridge/peer_process.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The peer's pid comes from SO_PEERCRED, fixed when it connected. A pid alone invites a race:
// the peer exits and the number goes to another process before /proc is read. So the process
// is pinned with a pidfd first, its /proc entry is opened as a directory (which keeps naming
// that one process), the executable is read through it, and only if the pinned process still
// runs afterwards can the entry not have changed owner in between. Debian 12's kernel headers
// lack SO_PEERPIDFD, which would close the last gap (between connect and pidfd_open).

namespace qh::client {

namespace {

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : fd(fd)
    {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int get() const { return fd; }

private:
    int fd;
};

} // namespace

PeerProcess identifyPeer(qintptr socketDescriptor)
{
    PeerProcess peer;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (socketDescriptor < 0 ||
        ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid <= 0) {
        return peer;
    }
    peer.sameUser = credentials.uid == ::getuid();
    if (!peer.sameUser) {
        return peer;
    }

    const Descriptor pinned(int(::syscall(SYS_pidfd_open, credentials.pid, 0)));
    if (pinned.get() < 0) {
        return peer;
    }
    const Descriptor entry(::open(QByteArray("/proc/" + QByteArray::number(credentials.pid)).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (entry.get() < 0) {
        return peer;
    }
    char path[PATH_MAX];
    const ssize_t pathLength = ::readlinkat(entry.get(), "exe", path, sizeof path);
    const Descriptor program(::openat(entry.get(), "exe", O_RDONLY | O_CLOEXEC));
    struct stat programInfo
    {
    };
    if (pathLength <= 0 || pathLength >= ssize_t(sizeof path) || program.get() < 0 ||
        ::fstat(program.get(), &programInfo) != 0) {
        return peer;
    }
    if (::syscall(SYS_pidfd_send_signal, pinned.get(), 0, nullptr, 0) != 0) {
        return peer;
    }
    peer.executable = QFile::decodeName(QByteArray(path, qsizetype(pathLength)));
    peer.device = programInfo.st_dev;
    peer.inode = programInfo.st_ino;
    return peer;
}

bool runsProgram(const PeerProcess& peer, const QString& expectedPath)
{
    if (!peer.sameUser || peer.executable.isEmpty() || expectedPath.isEmpty()) {
        return false;
    }
    const QString expected = QFileInfo(expectedPath).canonicalFilePath();
    struct stat expectedInfo
    {
    };
    // Case-sensitive: on Linux another letter case is another file.
    return !expected.isEmpty() && QFileInfo(peer.executable).canonicalFilePath() == expected &&
           ::stat(QFile::encodeName(expected).constData(), &expectedInfo) == 0 && expectedInfo.st_dev == peer.device &&
           expectedInfo.st_ino == peer.inode;
}

} // namespace qh::client
