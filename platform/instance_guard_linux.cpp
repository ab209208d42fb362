#include "platform/instance_guard.h"

#include <QtDebug>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The named mutex becomes a Unix socket in the user's runtime directory: binding it is
// the lock, and the running instance listens on it for the show request of a later start.
// Plain POSIX calls, because the guard is taken before Qt's event machinery exists.

namespace qh::platform {

namespace {

constexpr std::string_view mutexName = "TarnwickPasswords-Singleton-v1";
constexpr std::string_view showRequest = "show\n";
constexpr std::string_view quickSearchRequest = "quick-search\n";

// Whoever can write to the socket's folder can put a listener of their own in our place and
// keep every later start from opening: only a real folder of ours, closed to others, will do.
bool isPrivateFolder(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// The session's runtime directory when it is private; otherwise a private folder in the home.
std::string runtimeDirectory()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        if (isPrivateFolder(xdg)) {
            return xdg;
        }
        qWarning("Single instance: XDG_RUNTIME_DIR %s is missing or not a private folder of this user", xdg);
    }
    const std::string home = homeDirectory();
    if (home.empty()) {
        return {};
    }
    const std::string cache = home + "/.cache";
    ::mkdir(cache.c_str(), 0700);
    const std::string fallback = cache + "/Tarnwick";
    ::mkdir(fallback.c_str(), 0700);
    if (!isPrivateFolder(fallback)) {
        qWarning("Single instance: %s is not a private folder of this user", fallback.c_str());
        return {};
    }
    return fallback;
}

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int newSocket()
{
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

} // namespace

struct InstanceGuard::Impl
{
    std::string path;
    int listenFd = -1;  // primary: the bound, listening socket until handed over
    int runningFd = -1; // later start: connected to the running instance; neither: unguarded
    bool primary = false;
    bool handedOver = false;
    dev_t boundDevice = 0;
    ino_t boundInode = 0;

    void acquire();
    bool tryBind(const sockaddr_un& address);
    bool send(std::string_view request) const;
};

bool InstanceGuard::Impl::tryBind(const sockaddr_un& address)
{
    const int fd = newSocket();
    if (fd < 0) {
        return false;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    if (::listen(fd, 8) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) == 0) {
        boundDevice = info.st_dev;
        boundInode = info.st_ino;
    }
    listenFd = fd;
    primary = true;
    return true;
}

void InstanceGuard::Impl::acquire()
{
    const std::string directory = runtimeDirectory();
    if (directory.empty()) {
        qWarning("Single instance: no private folder for the socket; running without the guard");
        return;
    }
    path = directory + "/" + std::string(mutexName) + "-" + std::to_string(::getuid());
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        qWarning("Single instance: the runtime directory path is too long");
        return;
    }

    for (int attempt = 0; attempt < 2; ++attempt) {
        if (tryBind(address)) {
            return;
        }
        if (errno != EADDRINUSE) {
            qWarning("Single instance: can't bind %s (%s); running without the guard", path.c_str(),
                     std::strerror(errno));
            return;
        }
        const int fd = newSocket();
        if (fd < 0) {
            return;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            runningFd = fd;
            return;
        }
        ::close(fd);
        // Nobody listens: a crashed instance left its socket file behind.
        ::unlink(path.c_str());
    }
    qWarning("Single instance: %s stays taken; running without the guard", path.c_str());
}

InstanceGuard::InstanceGuard()
    : impl(std::make_unique<Impl>())
{
    impl->acquire();
}

InstanceGuard::~InstanceGuard()
{
    if (impl->runningFd >= 0) {
        ::close(impl->runningFd);
    }
    if (impl->listenFd >= 0 && !impl->handedOver) {
        ::close(impl->listenFd);
    }
    if (impl->primary) {
        // Only our own socket file: a newer instance may have bound the name after us.
        struct stat info
        {
        };
        if (::stat(impl->path.c_str(), &info) == 0 && info.st_dev == impl->boundDevice &&
            info.st_ino == impl->boundInode) {
            ::unlink(impl->path.c_str());
        }
    }
}

bool InstanceGuard::primary() const
{
    return impl->primary;
}

bool InstanceGuard::runningElsewhere() const
{
    return impl->runningFd >= 0;
}

bool InstanceGuard::Impl::send(std::string_view request) const
{
    if (runningFd < 0) {
        return false;
    }
    const ssize_t sent = ::send(runningFd, request.data(), request.size(), MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(request.size());
}

bool InstanceGuard::requestShow()
{
    return impl->send(showRequest);
}

bool InstanceGuard::requestQuickSearch()
{
    return impl->send(quickSearchRequest);
}

qintptr InstanceGuard::takeShowChannel()
{
    if (!impl->primary || impl->handedOver) {
        return -1;
    }
    impl->handedOver = true;
    return impl->listenFd;
}

} // namespace qh::platform
