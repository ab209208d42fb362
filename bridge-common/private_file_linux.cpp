#include "bridge-common/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qh::client {

namespace {

bool writeAll(int fd, const QByteArray& contents)
{
    const char* data = contents.constData();
    qsizetype left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Files written by older versions were 0644; the folder's own mode is the real barrier, this
// only keeps a later copy of the folder private too.
void tightenFiles(int directoryFd)
{
    const int listFd = ::dup(directoryFd);
    DIR* listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (listing == nullptr) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        struct stat info
        {
        };
        if (::fstatat(directoryFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::getuid() && (info.st_mode & 077) != 0) {
            ::fchmodat(directoryFd, entry->d_name, info.st_mode & 0700, 0);
        }
    }
    ::closedir(listing);
}

} // namespace

namespace {

// Creates the missing folders of path level by level, each as 0700 (mkpath would use the umask),
// and opens the last without following a link; -1 when that is not a folder of this user.
int openOwnFolder(const QString& clean)
{
    QString partial;
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        partial += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(partial).constData(), 0700) != 0 && errno != EEXIST) {
            qWarning().noquote() << "Can't create the folder" << partial << ":" << qt_error_string(errno);
            return -1;
        }
    }
    const int fd = ::open(QFile::encodeName(clean).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        qWarning().noquote() << "Refusing the folder" << clean << ": not a folder of its own";
        return -1;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid()) {
        qWarning().noquote() << "Refusing the folder" << clean << ": it belongs to another user";
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool ensurePrivateDirectory(const QString& path)
{
    const int fd = openOwnFolder(QDir::cleanPath(QDir(path).absolutePath()));
    if (fd < 0) {
        return false;
    }
    struct stat info
    {
    };
    bool usable = ::fstat(fd, &info) == 0;
    if (usable && (info.st_mode & 077) != 0) {
        usable = ::fchmod(fd, 0700) == 0;
        tightenFiles(fd);
    }
    ::close(fd);
    return usable;
}

bool ensureOwnFolder(const QString& path)
{
    const int fd = openOwnFolder(QDir::cleanPath(QDir(path).absolutePath()));
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool writePrivateFile(const QString& path, const QByteArray& contents)
{
    return ensurePrivateDirectory(QFileInfo(path).absolutePath()) && replaceFile(path, contents);
}

bool replaceFile(const QString& path, const QByteArray& contents)
{
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp creates the file 0600 whatever the umask.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, contents) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

std::optional<QByteArray> readPrivateFile(const QString& path, qint64 maxBytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) {
            qWarning().noquote() << "Refusing" << path << ": it is a link";
        }
        return std::nullopt;
    }
    struct stat info
    {
    };
    const char* problem = nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (info.st_uid != ::getuid()) {
        problem = "it belongs to another user";
    } else if ((info.st_mode & 077) != 0) {
        problem = "others may read or change it";
    } else if (info.st_size > maxBytes) {
        problem = "it is larger than expected";
    }
    if (problem != nullptr) {
        qWarning().noquote() << "Refusing" << path << ":" << problem;
        ::close(fd);
        return std::nullopt;
    }
    QByteArray contents(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < contents.size()) {
        const ssize_t got = ::read(fd, contents.data() + done, std::size_t(contents.size() - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += got;
    }
    ::close(fd);
    contents.truncate(done);
    return contents;
}

} // namespace qh::client
