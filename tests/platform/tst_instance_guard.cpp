/*
 * Tests the single-instance guard and the listener it hands its socket to. The first InstanceGuard
 * becomes primary, and takeShowChannel passes its listening descriptor to a ShowRequestListener;
 * later guards connect to the same per-user socket to send requests. init points XDG_RUNTIME_DIR
 * at one temporary directory kept for the test object's whole run, so each test relies on earlier
 * guards having removed their socket. The last tests move that directory away to check the
 * fallback in the home folder.
 */
#include "platform/instance_guard.h"
#include "platform/show_request_listener.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using qh::platform::InstanceGuard;
using qh::platform::ShowRequestListener;

namespace {

// The path the guard is expected to use: a fixed name ending in the user id, inside the runtime
// folder.
QString socketPath(const QTemporaryDir& runtime)
{
    return runtime.filePath(QStringLiteral("TarnwickPasswords-Singleton-v1-%1").arg(::getuid()));
}

// What a crash leaves behind: a socket file that nobody listens on.
void leaveStaleSocket(const QString& path)
{
    // Binding creates the socket file, and closing without listen or unlink leaves a file that
    // refuses connections.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = path.toLocal8Bit();
    // Copies the terminating null too; the path must be shorter than sun_path.
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()) + 1);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

} // namespace

class TestInstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }

    void laterStartHandsOverToTheFirst()
    {
        InstanceGuard first;
        QVERIFY(first.primary());
        // Only the primary guard owns a channel; taking it hands the listening socket to the
        // listener.
        ShowRequestListener listener(first.takeShowChannel());
        QVERIFY(listener.isListening());
        QSignalSpy shown(&listener, &ShowRequestListener::showRequested);

        {
            InstanceGuard second;
            QVERIFY(!second.primary());
            QVERIFY(second.runningElsewhere());
            // A guard that is not primary has no channel and returns -1.
            QCOMPARE(second.takeShowChannel(), qintptr(-1));
            QVERIFY(second.requestShow());
        }
        // The signal is awaited after the second guard is gone, so the request must outlive its
        // sender.
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.count(), 1);
    }

    void nameIsFreeAgainAfterTheFirstEnds()
    {
        {
            InstanceGuard first;
            QVERIFY(first.primary());
        }
        // The guard's destructor removes the socket file, so the next guard finds the name free.
        QVERIFY(!QFile::exists(socketPath(runtime)));
        InstanceGuard next;
        QVERIFY(next.primary());
    }

    void staleSocketFromACrashIsReplaced()
    {
        leaveStaleSocket(socketPath(runtime));
        QVERIFY(QFile::exists(socketPath(runtime)));
        // The guard must find that nobody answers on the leftover file and take the name over.
        InstanceGuard guard;
        QVERIFY(guard.primary());
    }

    void otherRequestsAreIgnored_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("unknown") << QByteArray("hello\n");
        QTest::newRow("unfinished") << QByteArray("show");
        QTest::newRow("longer than any") << QByteArray("quick-search-and-then-some\n");
        // Each row comes close to a valid request yet must raise neither signal, and the listener
        // must also close the connection.
        QTest::newRow("two in one line") << QByteArray("show quick-search\n");
    }

    void otherRequestsAreIgnored()
    {
        QFETCH(QByteArray, request);
        InstanceGuard first;
        ShowRequestListener listener(first.takeShowChannel());
        QSignalSpy shown(&listener, &ShowRequestListener::showRequested);
        QSignalSpy searched(&listener, &ShowRequestListener::quickSearchRequested);

        QLocalSocket client;
        client.connectToServer(socketPath(runtime));
        QVERIFY(client.waitForConnected(5000));
        client.write(request);
        QVERIFY(client.waitForBytesWritten(5000));
        // The unfinished row has no newline, so the close may come only later; the 5 s wait allows
        // for it.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(shown.count(), 0);
        QCOMPARE(searched.count(), 0);
    }

    void silentPeerIsDroppedAndTheNextOneServed()
    {
        InstanceGuard first;
        ShowRequestListener listener(first.takeShowChannel());
        QSignalSpy shown(&listener, &ShowRequestListener::showRequested);

        QLocalSocket silent;
        silent.connectToServer(socketPath(runtime));
        // A peer that connects and sends nothing must not stop the listener from serving the next
        // guard, and is itself disconnected within 10 s.
        QVERIFY(silent.waitForConnected(5000));

        InstanceGuard second;
        QVERIFY(second.requestShow());
        QVERIFY(shown.wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 10000);
    }

    // A folder others could write to, or one that isn't there, must neither be used nor make the
    // start end silently: the guard moves to a private folder in the home, or runs without.
    void unsafeRuntimeDirectory_data()
    {
        QTest::addColumn<QString>("runtimeKind");
        QTest::addColumn<bool>("homeUsable");
        QTest::newRow("open to others") << "open" << true;
        QTest::newRow("a link to a private folder") << "link" << true;
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("unset") << "unset" << true;
        QTest::newRow("another user's") << "foreign" << true;
        QTest::newRow("and no private folder in the home either") << "open" << false;
    }

    void unsafeRuntimeDirectory()
    {
        QFETCH(QString, runtimeKind);
        QFETCH(bool, homeUsable);
        QTemporaryDir scratch;
        const QString runtimeDir = scratch.filePath(QStringLiteral("run"));
        const QString home = scratch.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        // HOME points into the scratch folder so the fallback is created there, not in the real
        // home.
        qputenv("HOME", QFile::encodeName(home));
        if (runtimeKind == QLatin1String("unset")) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
        }
        if (runtimeKind == QLatin1String("open") || runtimeKind == QLatin1String("foreign")) {
            QVERIFY(QDir().mkpath(runtimeDir));
            QCOMPARE(
                ::chmod(QFile::encodeName(runtimeDir).constData(), runtimeKind == QLatin1String("open") ? 0777 : 0700),
                0);
        }
        if (runtimeKind == QLatin1String("foreign")) {
            if (::getuid() != 0) {
                QSKIP("only root can hand a folder to another user");
            }
            // uid and gid 4242 differ from root's 0, so the folder belongs to someone else.
            QCOMPARE(::chown(QFile::encodeName(runtimeDir).constData(), 4242, 4242), 0);
        }
        if (runtimeKind == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("private"))));
            QCOMPARE(::chmod(QFile::encodeName(scratch.filePath(QStringLiteral("private"))).constData(), 0700), 0);
            // A symbolic link, even to a 0700 folder, must be refused and the fallback used.
            QVERIFY(QFile::link(scratch.filePath(QStringLiteral("private")), runtimeDir));
        }
        const QString fallback = home + QStringLiteral("/.cache/Tarnwick");
        if (!homeUsable) {
            QVERIFY(QDir().mkpath(fallback));
            // 0755 leaves the fallback open to others, so the guard has nowhere private to put the
            // socket.
            QCOMPARE(::chmod(QFile::encodeName(fallback).constData(), 0755), 0);
        }

        InstanceGuard first;
        if (!homeUsable) {
            QVERIFY(!first.primary());
            QVERIFY(!first.runningElsewhere());
            return;
        }
        QVERIFY(first.primary());
        QVERIFY(QFileInfo(fallback + QStringLiteral("/TarnwickPasswords-Singleton-v1-%1").arg(::getuid())).exists());
        // No socket may appear under the refused folder, except in the link row.
        QVERIFY(!QFileInfo::exists(runtimeDir + QStringLiteral("/TarnwickPasswords-Singleton-v1-%1").arg(::getuid())) ||
                runtimeKind == QLatin1String("link"));
        // A second guard resolves the same fallback and so finds the first.
        InstanceGuard second;
        QVERIFY(second.runningElsewhere());
        QVERIFY(!second.primary());
    }

    void missingChannelGivesAQuietListener()
    {
        // -1 is what a non-primary guard's takeShowChannel returns; the listener then stays quiet.
        ShowRequestListener listener(-1);
        QVERIFY(!listener.isListening());
    }

private:
    // Created once with the test object and removed when it is destroyed; every test shares it.
    QTemporaryDir runtime;
};

QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "tst_instance_guard.moc"
