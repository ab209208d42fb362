#include "bridge-common/bridge_pipe.h"
#include "bridge-common/bridge_socket_folder.h"

#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qh::client {

namespace {

bool fillAddress(const QByteArray& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    return true;
}

} // namespace

BridgeSocketFolder::BridgeSocketFolder(const QString& dataDir)
    : name(QFile::encodeName(bridgePipeName(dataDir)))
    , folder(::open(QFile::encodeName(dataDir + QStringLiteral("/runtime")).constData(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
{}

BridgeSocketFolder::~BridgeSocketFolder()
{
    if (folder >= 0) {
        ::close(folder);
    }
}

QByteArray BridgeSocketFolder::address() const
{
    return "/proc/self/fd/" + QByteArray::number(folder) + '/' + name;
}

int BridgeSocketFolder::listen()
{
    sockaddr_un socketAddress{};
    if (folder < 0 || !fillAddress(address(), socketAddress)) {
        return -1;
    }
    struct stat old
    {
    };
    if (::fstatat(folder, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(old.st_mode)) {
        removeSocket();
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0 ||
        ::fchmodat(folder, name.constData(), 0600, 0) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BridgeSocketFolder::removeSocket()
{
    if (folder >= 0) {
        ::unlinkat(folder, name.constData(), 0);
    }
}

int BridgeSocketFolder::connect()
{
    sockaddr_un socketAddress{};
    if (folder < 0 || !fillAddress(address(), socketAddress)) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace qh::client
