#include "client/access/service_url_guard.h"

#include <QFile>
#include <QtDebug>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// The kernel's socket diagnostics, or failing that its socket tables, say who owns each
// listening socket; a Windows build would ask the extended TCP table for the owning process.

namespace qh::client {

namespace {

constexpr auto listenState = "0A";

QByteArray readProcFile(const QString& path)
{
    QFile file(path);
    // These files report a size of 0, so they are read to the end in pieces.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isLocalName(const QString& host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

bool isPlainScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("ws");
}

bool isLoopbackHost(const QString& host)
{
    return isLocalName(host) || QHostAddress(host).isLoopback();
}

// The table prints each 32-bit word of the address as the machine's integer of the bytes in
// network order; copying the integer back out restores those bytes on either byte order.
std::optional<QHostAddress> tableAddress(const QByteArray& hex)
{
    if (hex.size() != 8 && hex.size() != 32) {
        return std::nullopt;
    }
    quint8 bytes[16] = {};
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        bool ok = false;
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok) {
            return std::nullopt;
        }
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8) {
        return QHostAddress(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3]);
    }
    return QHostAddress(bytes);
}

// Whether a connection to one of the targets on this port could reach a socket listening on
// that address: the same address, a wildcard, or the IPv4-mapped form of an IPv4 target.
bool reaches(const QHostAddress& listening, const QList<QHostAddress>& targets)
{
    if (listening == QHostAddress(QHostAddress::AnyIPv4) || listening == QHostAddress(QHostAddress::AnyIPv6)) {
        return true;
    }
    for (const QHostAddress& target : targets) {
        if (listening.isEqual(target, QHostAddress::ConvertV4MappedToIPv4)) {
            return true;
        }
    }
    return false;
}

class NetlinkSocket
{
public:
    NetlinkSocket()
        : fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    {
        // The kernel answers at once; the limit only keeps a wedged socket from holding a request.
        const timeval limit{1, 0};
        if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~NetlinkSocket()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    int fd;
};

// Appends the listeners of one address family on port; false when the kernel didn't answer whole.
bool askKernel(int fd, quint8 family, quint16 port, quint32 sequence, QList<ServiceUrlGuard::Listener>& found)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1U << TCP_LISTEN;
    // The kernel skips listeners on other ports itself, so the answer stays small however
    // many sockets the machine has.
    message.request.id.idiag_sport = htons(port);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        ssize_t(sizeof message)) {
        return false;
    }

    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        sockaddr_nl sender{};
        iovec part{buffer, sizeof buffer};
        msghdr received{};
        received.msg_name = &sender;
        received.msg_namelen = sizeof sender;
        received.msg_iov = &part;
        received.msg_iovlen = 1;
        ssize_t length = ::recvmsg(fd, &received, 0);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0 || (received.msg_flags & MSG_TRUNC) != 0) {
            return false;
        }
        // Any local process may send to this socket; only the kernel's word counts.
        if (sender.nl_pid != 0) {
            continue;
        }
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_seq != sequence) {
                continue;
            }
            if (header->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                return false;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                continue;
            }
            inet_diag_msg socket;
            std::memcpy(&socket, NLMSG_DATA(header), sizeof socket);
            // Port 0 in the request means every port, so the port is checked here as well.
            if (socket.idiag_family != family || socket.idiag_state != TCP_LISTEN ||
                ntohs(socket.id.idiag_sport) != port) {
                continue;
            }
            const QHostAddress address = family == AF_INET
                                             ? QHostAddress(ntohl(socket.id.idiag_src[0]))
                                             : QHostAddress(reinterpret_cast<const quint8*>(socket.id.idiag_src));
            found.append(ServiceUrlGuard::Listener{address, socket.idiag_uid});
        }
    }
}

} // namespace

ServiceUrlGuard::ServiceUrlGuard()
    : ServiceUrlGuard(kernelListeners, readProcFile, ::getuid())
{}

ServiceUrlGuard::ServiceUrlGuard(TableReader reader, uint userId)
    : ServiceUrlGuard(ListenerLookup(), std::move(reader), userId)
{}

ServiceUrlGuard::ServiceUrlGuard(ListenerLookup lookup, TableReader fallback, uint userId)
    : lookup(std::move(lookup))
    , readTable(std::move(fallback))
    , userId(userId)
{}

bool ServiceUrlGuard::plainOffMachine(const QUrl& url)
{
    return isPlainScheme(url.scheme().toLower()) && !isLoopbackHost(url.host());
}

bool ServiceUrlGuard::readsSocketTables(const QUrl& url)
{
    return isPlainScheme(url.scheme().toLower()) && isLoopbackHost(url.host());
}

std::optional<QList<ServiceUrlGuard::Listener>> ServiceUrlGuard::kernelListeners(quint16 port)
{
    const NetlinkSocket netlink;
    if (netlink.fd < 0) {
        return std::nullopt;
    }
    QList<Listener> found;
    if (!askKernel(netlink.fd, AF_INET, port, 1, found) || !askKernel(netlink.fd, AF_INET6, port, 2, found)) {
        return std::nullopt;
    }
    return found;
}

std::optional<QList<ServiceUrlGuard::Listener>> ServiceUrlGuard::tableListeners(const TableReader& reader, quint16 port)
{
    bool readAny = false;
    QList<Listener> found;
    for (const auto* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QByteArray text = reader(QString::fromLatin1(table));
        readAny = readAny || !text.isEmpty();
        const QList<QByteArray> lines = text.split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 8 || fields[3] != listenState) {
                continue;
            }
            const qsizetype colon = fields[1].indexOf(':');
            bool portOk = false;
            if (colon < 0 || fields[1].mid(colon + 1).toInt(&portOk, 16) != port || !portOk) {
                continue;
            }
            const auto address = tableAddress(fields[1].left(colon));
            if (!address) {
                continue;
            }
            bool uidOk = false;
            const uint uid = fields[7].toUInt(&uidOk);
            found.append(Listener{*address, uidOk ? std::optional<uint>(uid) : std::nullopt});
        }
    }
    if (!readAny) {
        return std::nullopt;
    }
    return found;
}

QString ServiceUrlGuard::refusal(const QUrl& url) const
{
    if (!isPlainScheme(url.scheme().toLower())) {
        return {};
    }
    if (!isLoopbackHost(url.host())) {
        return QStringLiteral("The server's address doesn't use HTTPS, so Passwords didn't connect.");
    }
    const auto port = quint16(url.port(80));
    const QList<QHostAddress> targets =
        isLocalName(url.host())
            ? QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}
            : QList<QHostAddress>{QHostAddress(url.host())};

    // A sandbox may forbid the kernel's diagnostics; the tables then say the same, only slower.
    std::optional<QList<Listener>> listeners = lookup ? lookup(port) : std::nullopt;
    if (!listeners) {
        listeners = tableListeners(readTable, port);
    }
    if (!listeners) {
        return QStringLiteral("Passwords couldn't check who answers at the server's address, so it didn't connect.");
    }
    for (const Listener& listener : *listeners) {
        if (reaches(listener.address, targets) && listener.userId != userId) {
            qWarning().noquote() << "Refusing" << url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath)
                                 << ": the listening socket belongs to user"
                                 << (listener.userId ? QString::number(*listener.userId) : QStringLiteral("unknown"));
            return QStringLiteral(
                "Another user on this computer is answering at the server's address, so Passwords didn't connect.");
        }
    }
    return {};
}

} // namespace qh::client
