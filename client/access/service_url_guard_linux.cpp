#include "client/access/service_url_guard.h"

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QtDebug>

#include <cstring>
#include <optional>
#include <unistd.h>

// The kernel's socket tables say who owns each listening socket; a Windows build would ask
// the extended TCP table for the owning process instead.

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

} // namespace

ServiceUrlGuard::ServiceUrlGuard()
    : ServiceUrlGuard(readProcFile, ::getuid())
{}

ServiceUrlGuard::ServiceUrlGuard(TableReader reader, uint userId)
    : readTable(std::move(reader))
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

QString ServiceUrlGuard::refusal(const QUrl& url) const
{
    if (!isPlainScheme(url.scheme().toLower())) {
        return {};
    }
    if (!isLoopbackHost(url.host())) {
        return QStringLiteral("The server's address doesn't use HTTPS, so Passwords didn't connect.");
    }
    const int port = url.port(80);
    const QList<QHostAddress> targets =
        isLocalName(url.host())
            ? QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}
            : QList<QHostAddress>{QHostAddress(url.host())};

    bool readAny = false;
    for (const auto* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QByteArray text = readTable(QString::fromLatin1(table));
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
            if (!address || !reaches(*address, targets)) {
                continue;
            }
            bool uidOk = false;
            if (fields[7].toUInt(&uidOk) != userId || !uidOk) {
                qWarning().noquote() << "Refusing" << url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath)
                                     << ": the listening socket belongs to user" << fields[7];
                return QStringLiteral(
                    "Another user on this computer is answering at the server's address, so Passwords didn't connect.");
            }
        }
    }
    if (!readAny) {
        return QStringLiteral("Passwords couldn't check who answers at the server's address, so it didn't connect.");
    }
    return {};
}

} // namespace qh::client
