#include "platform/instance_guard.h"
#include "platform/show_request_listener.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using qh::platform::InstanceGuard;
using qh::platform::ShowRequestListener;

namespace {

QString socketPath(const QTemporaryDir& runtime)
{
    return runtime.filePath(QStringLiteral("TarnwickPasswords-Singleton-v1-%1").arg(::getuid()));
}

// What a crash leaves behind: a socket file that nobody listens on.
void leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = path.toLocal8Bit();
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
        ShowRequestListener listener(first.takeShowChannel());
        QVERIFY(listener.isListening());
        QSignalSpy shown(&listener, &ShowRequestListener::showRequested);

        {
            InstanceGuard second;
            QVERIFY(!second.primary());
            QCOMPARE(second.takeShowChannel(), qintptr(-1));
            QVERIFY(second.requestShow());
        }
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.count(), 1);
    }

    void nameIsFreeAgainAfterTheFirstEnds()
    {
        {
            InstanceGuard first;
            QVERIFY(first.primary());
        }
        QVERIFY(!QFile::exists(socketPath(runtime)));
        InstanceGuard next;
        QVERIFY(next.primary());
    }

    void staleSocketFromACrashIsReplaced()
    {
        leaveStaleSocket(socketPath(runtime));
        QVERIFY(QFile::exists(socketPath(runtime)));
        InstanceGuard guard;
        QVERIFY(guard.primary());
    }

    void otherRequestsAreIgnored()
    {
        InstanceGuard first;
        ShowRequestListener listener(first.takeShowChannel());
        QSignalSpy shown(&listener, &ShowRequestListener::showRequested);

        QLocalSocket client;
        client.connectToServer(socketPath(runtime));
        QVERIFY(client.waitForConnected(5000));
        client.write("hello");
        QVERIFY(client.waitForBytesWritten(5000));
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(shown.count(), 0);
    }

    void silentPeerIsDroppedAndTheNextOneServed()
    {
        InstanceGuard first;
        ShowRequestListener listener(first.takeShowChannel());
        QSignalSpy shown(&listener, &ShowRequestListener::showRequested);

        QLocalSocket silent;
        silent.connectToServer(socketPath(runtime));
        QVERIFY(silent.waitForConnected(5000));

        InstanceGuard second;
        QVERIFY(second.requestShow());
        QVERIFY(shown.wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 10000);
    }

    void missingChannelGivesAQuietListener()
    {
        ShowRequestListener listener(-1);
        QVERIFY(!listener.isListening());
    }

private:
    QTemporaryDir runtime;
};

QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "tst_instance_guard.moc"
