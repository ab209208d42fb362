// Who may answer a plain-HTTP service address: only a listener of this same user on this machine.
#include "client/access/service_url_guard.h"

#include <QMap>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <unistd.h>

using qh::client::ServiceUrlGuard;

namespace {

// The uid the table-driven guards treat as the current user; rows with 1001 belong to someone
// else.
constexpr uint me = 1000;
// Header line put in front of every fake table, as the first line of the real files.
const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                          "timeout inode\n";

// One row of /proc/net/tcp or tcp6 as the kernel prints it on a little-endian machine.
QByteArray row(const char* localAddress, const char* state, uint uid)
{
    // One listener row with the given local address, state and uid; the remote address and other
    // columns are fixed fillers.
    return QByteArray("   0: ") + localAddress + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid) + "        0 4242 1 0 100 0 0 10 0\n";
}

// The guard asks for tcp and tcp6 by path; paths ending in 6 get the tcp6 rows and the others get
// the tcp rows.
ServiceUrlGuard guardWith(const QByteArray& tcp, const QByteArray& tcp6)
{
    return ServiceUrlGuard(
        [tcp, tcp6](const QString& path) { return path.endsWith(QLatin1String("6")) ? header + tcp6 : header + tcp; },
        me);
}

const QString foreignListener =
    QStringLiteral("Another user on this computer is answering at the server's address, so Passwords didn't connect.");
const QString notHttps = QStringLiteral("The server's address doesn't use HTTPS, so Passwords didn't connect.");
const QString unchecked =
    QStringLiteral("Passwords couldn't check who answers at the server's address, so it didn't connect.");

// Reads a real table; a file that can't be opened gives empty bytes.
QByteArray readProc(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The kernel and the tables may list one port's listeners in different orders.
QList<ServiceUrlGuard::Listener> sorted(QList<ServiceUrlGuard::Listener> listeners)
{
    // Orders by address text, then uid, so the two lists can be compared element by element.
    std::sort(listeners.begin(), listeners.end(), [](const auto& a, const auto& b) {
        return std::pair(a.address.toString(), a.userId) < std::pair(b.address.toString(), b.userId);
    });
    return listeners;
}

} // namespace

class TestServiceUrlGuard : public QObject
{
    Q_OBJECT

private slots:
    // An empty refusal means the address is allowed.
    void listeners_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("tcp");
        QTest::addColumn<QByteArray>("tcp6");
        QTest::addColumn<QString>("refusal");

        // 0x2253 is port 8787; 0100007F is 127.0.0.1 as the table prints it.
        const QByteArray mine4 = row("0100007F:2253", "0A", me);
        // The same socket as mine4, owned by uid 1001.
        const QByteArray theirs4 = row("0100007F:2253", "0A", 1001);
        QTest::newRow("our listener") << "http://127.0.0.1:8787/api" << mine4 << QByteArray() << QString();
        QTest::newRow("another user's listener")
            << "http://127.0.0.1:8787/api" << theirs4 << QByteArray() << foreignListener;
        // A listener on another port doesn't matter.
        QTest::newRow("theirs on another port")
            << "http://127.0.0.1:8787/api" << row("0100007F:2254", "0A", 1001) << QByteArray() << QString();
        // A different loopback address doesn't answer for 127.0.0.1.
        QTest::newRow("theirs on another loopback address")
            << "http://127.0.0.1:8787/api" << row("0200007F:2253", "0A", 1001) << QByteArray() << QString();
        // Here 1001's row differs from mine4 only in state, and it is ignored.
        QTest::newRow("theirs connected, not listening")
            << "http://127.0.0.1:8787/api" << mine4 + row("0100007F:2253", "01", 1001) << QByteArray() << QString();
        QTest::newRow("theirs on every IPv4 address")
            << "http://127.0.0.1:8787/api" << row("00000000:2253", "0A", 1001) << QByteArray() << foreignListener;
        QTest::newRow("theirs on every IPv6 address")
            << "http://127.0.0.1:8787/api" << QByteArray() << row("00000000000000000000000000000000:2253", "0A", 1001)
            << foreignListener;
        QTest::newRow("theirs on mapped 127.0.0.1")
            << "http://127.0.0.1:8787/api" << QByteArray() << row("0000000000000000FFFF00000100007F:2253", "0A", 1001)
            << foreignListener;
        QTest::newRow("theirs on ::1") << "http://[::1]:8787/api" << QByteArray()
                                       << row("00000000000000000000000001000000:2253", "0A", 1001) << foreignListener;
        // localhost is checked on both IPv4 and IPv6; our own IPv4 listener doesn't excuse another
        // user's one on ::1.
        QTest::newRow("localhost reaches both")
            << "http://localhost:8787/api" << mine4 << row("00000000000000000000000001000000:2253", "0A", 1001)
            << foreignListener;
        // With no listener there is nothing to refuse.
        QTest::newRow("nobody listens") << "http://127.0.0.1:8787/api" << QByteArray() << QByteArray() << QString();
        // With no port in the URL the scheme's default port is checked.
        QTest::newRow("default port") << "http://127.0.0.1/api" << row("0100007F:0050", "0A", 1001) << QByteArray()
                                      << foreignListener;
        // ws addresses are checked like http.
        QTest::newRow("websocket") << "ws://127.0.0.1:8787/hubs/vault" << theirs4 << QByteArray() << foreignListener;
        // https is never checked against the tables, even when another user listens.
        QTest::newRow("https is not checked") << "https://127.0.0.1:8787/api" << theirs4 << QByteArray() << QString();
        // Plain http to any non-loopback host, LAN addresses included, is refused for lack of
        // HTTPS, without reading the tables.
        QTest::newRow("plain http elsewhere")
            << "http://vault.example.com/api" << QByteArray() << QByteArray() << notHttps;
        QTest::newRow("plain http to a LAN address")
            << "http://192.168.1.20:8787/api" << QByteArray() << QByteArray() << notHttps;
        QTest::newRow("https elsewhere") << "https://vault.example.com/api" << QByteArray() << QByteArray()
                                         << QString();
    }

    void listeners()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, tcp);
        QFETCH(QByteArray, tcp6);
        QFETCH(QString, refusal);
        QCOMPARE(guardWith(tcp, tcp6).refusal(QUrl(url)), refusal);
    }

    void unreadableTablesRefuse()
    {
        // Tables that read as empty refuse loopback http because ownership can't be checked; https
        // elsewhere needs no tables.
        const ServiceUrlGuard guard([](const QString&) { return QByteArray(); }, me);
        QVERIFY(!guard.refusal(QUrl(QStringLiteral("http://127.0.0.1:8787/api"))).isEmpty());
        QVERIFY(guard.refusal(QUrl(QStringLiteral("https://vault.example.com/api"))).isEmpty());
    }

    // The real tables: a listener of this process is this user's, and with another uid the
    // same socket is someone else's.
    void realListenerOfThisProcess()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/api").arg(server.serverPort()));
        // The default guard reads the real tables with the real uid, so our own socket is allowed.
        QCOMPARE(ServiceUrlGuard().refusal(url), QString());
        const ServiceUrlGuard otherUser(
            [](const QString& path) {
                QFile file(path);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            },
            ::getuid() + 1);
        QCOMPARE(otherUser.refusal(url), foreignListener);
    }

    // What the kernel says decides as the tables would; when it can't be asked, the tables do.
    void kernelLookup_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("kernelAnswers");
        // kernelAnswers false makes the kernel lookup return nullopt, so only the tables decide.
        QTest::addColumn<QString>("listening"); // one listener the kernel reports, or none
        QTest::addColumn<uint>("uid");
        QTest::addColumn<QByteArray>("tcp");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("refusal");

        const QString url = QStringLiteral("http://127.0.0.1:8787/api");
        const QByteArray theirs4 = row("0100007F:2253", "0A", 1001);
        const QByteArray mine4 = row("0100007F:2253", "0A", me);
        QTest::newRow("ours") << url << true << "127.0.0.1" << me << theirs4 << 8787 << QString();
        // The kernel says the listener belongs to 1001 while the tables say ours; the kernel's
        // answer wins.
        QTest::newRow("theirs") << url << true << "127.0.0.1" << 1001u << mine4 << 8787 << foreignListener;
        QTest::newRow("theirs on every IPv6 address")
            << url << true << "::" << 1001u << QByteArray() << 8787 << foreignListener;
        QTest::newRow("theirs on mapped 127.0.0.1")
            << url << true << "::ffff:127.0.0.1" << 1001u << QByteArray() << 8787 << foreignListener;
        QTest::newRow("theirs on another loopback address")
            << url << true << "127.0.0.2" << 1001u << QByteArray() << 8787 << QString();
        QTest::newRow("theirs on ::1, asked for localhost")
            << "http://localhost:8787/api" << true << "::1" << 1001u << QByteArray() << 8787 << foreignListener;
        // The kernel reports nobody, and that stands even though the tables list a foreign
        // listener.
        QTest::newRow("nobody, whatever the tables say")
            << url << true << QString() << 0u << theirs4 << 8787 << QString();
        // ws without a port asks the kernel about port 80.
        QTest::newRow("default port") << "ws://127.0.0.1/hubs/vault" << true << "127.0.0.1" << 1001u << QByteArray()
                                      << 80 << foreignListener;
        QTest::newRow("kernel can't be asked, tables say theirs")
            << url << false << QString() << 0u << theirs4 << 8787 << foreignListener;
        QTest::newRow("kernel can't be asked, tables say ours")
            << url << false << QString() << 0u << mine4 << 8787 << QString();
        // With neither the kernel nor the tables available, the guard refuses with the unchecked
        // message.
        QTest::newRow("kernel can't be asked, tables unreadable")
            << url << false << QString() << 0u << QByteArray() << 8787 << unchecked;
    }

    void kernelLookup()
    {
        QFETCH(QString, url);
        QFETCH(bool, kernelAnswers);
        QFETCH(QString, listening);
        QFETCH(uint, uid);
        QFETCH(QByteArray, tcp);
        QFETCH(int, port);
        QFETCH(QString, refusal);

        // Records the port the guard asked the kernel about; it stays -1 if the kernel lookup is
        // never called.
        int askedPort = -1;
        const ServiceUrlGuard guard(
            [&](quint16 asked) -> std::optional<QList<ServiceUrlGuard::Listener>> {
                askedPort = asked;
                if (!kernelAnswers) {
                    return std::nullopt;
                }
                QList<ServiceUrlGuard::Listener> listeners;
                if (!listening.isEmpty()) {
                    listeners.append({QHostAddress(listening), uid});
                }
                return listeners;
            },
            [tcp](const QString& path) {
                // The tcp6 table is always empty here, and tcp is empty when the row gives none,
                // which counts as unreadable.
                return path.endsWith(QLatin1String("6")) || tcp.isEmpty() ? QByteArray() : header + tcp;
            },
            me);
        QCOMPARE(guard.refusal(QUrl(url)), refusal);
        QCOMPARE(askedPort, port);
    }

    // The kernel's answer for a port equals the tables' for every kind of listener, and for
    // ports nobody listens on (0 asks the kernel for every port unless the answer is filtered).
    void kernelMatchesTables_data()
    {
        QTest::addColumn<QString>("listenOn"); // empty: nobody listens
        QTest::newRow("127.0.0.1") << "127.0.0.1";
        QTest::newRow("::1") << "::1";
        QTest::newRow("every address") << "any";
        QTest::newRow("nobody") << QString();
        QTest::newRow("port 0") << "port 0";
    }

    void kernelMatchesTables()
    {
        QFETCH(QString, listenOn);
        QTcpServer server;
        // The port 0 row leaves port at 0 and opens no listener.
        quint16 port = 0;
        // Listens only to get a free port, then closes it, so nobody listens on that port.
        if (listenOn.isEmpty()) {
            QVERIFY(server.listen(QHostAddress::LocalHost));
            port = server.serverPort();
            server.close();
        } else if (listenOn != QLatin1String("port 0")) {
            const QHostAddress address =
                listenOn == QLatin1String("any") ? QHostAddress(QHostAddress::Any) : QHostAddress(listenOn);
            if (!server.listen(address)) {
                QSKIP("This machine can't listen on that address.");
            }
            port = server.serverPort();
        }

        // nullopt means the kernel couldn't be asked.
        const auto fromKernel = ServiceUrlGuard::kernelListeners(port);
        if (!fromKernel) {
            QSKIP("The kernel's socket diagnostics are not available here.");
        }
        const auto fromTables = ServiceUrlGuard::tableListeners(readProc, port);
        QVERIFY(fromTables);
        // Both lookups must list the same listeners, whatever order each returns them in.
        QCOMPARE(sorted(*fromKernel), sorted(*fromTables));
        if (server.isListening()) {
            QCOMPARE(fromKernel->size(), 1);
            // The one listener belongs to this process's user.
            QCOMPARE(fromKernel->first().userId, std::optional<uint>(::getuid()));
        } else {
            QVERIFY(fromKernel->isEmpty());
        }
    }

    // Through the kernel alone: this process's listener is ours, and someone else's for another uid.
    void realListenerThroughKernel()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        if (!ServiceUrlGuard::kernelListeners(server.serverPort())) {
            QSKIP("The kernel's socket diagnostics are not available here.");
        }
        const QUrl url(QStringLiteral("http://localhost:%1/api").arg(server.serverPort()));
        // Tables that always read empty make the kernel lookup the only source of listeners.
        const auto noTables = [](const QString&) { return QByteArray(); };
        QCOMPARE(ServiceUrlGuard(ServiceUrlGuard::kernelListeners, noTables, ::getuid()).refusal(url), QString());
        QCOMPARE(ServiceUrlGuard(ServiceUrlGuard::kernelListeners, noTables, ::getuid() + 1).refusal(url),
                 foreignListener);
    }

    void offMachine_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("refused");
        QTest::newRow("loopback http") << "http://127.0.0.1:8787" << false;
        QTest::newRow("localhost") << "http://LOCALHOST:8787" << false;
        QTest::newRow("remote http") << "http://vault.example.com" << true;
        QTest::newRow("remote ws") << "ws://vault.example.com/hubs/vault" << true;
        QTest::newRow("remote https") << "https://vault.example.com" << false;
    }

    void offMachine()
    {
        QFETCH(QString, url);
        QFETCH(bool, refused);
        // plainOffMachine is true for plain http or ws to a host that isn't loopback; LOCALHOST in
        // capitals still counts as loopback, and https is never flagged.
        QCOMPARE(ServiceUrlGuard::plainOffMachine(QUrl(url)), refused);
    }
};

QTEST_GUILESS_MAIN(TestServiceUrlGuard)
#include "tst_service_url_guard.moc"
