// The secret clipboard under Qt's Wayland platform, read by another Wayland client, on a
// compositor of the test's own drawn on the X display the test command starts.
#include "client/core/settings.h"
#include "ui/shell/secret_clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <memory>

using qh::ui::SecretClipboard;

namespace {

constexpr int millisecondsPerSecond = 200;

// A fresh compositor for each run: a selection left by an earlier client (or the compositor's
// own keeper of one) would outrank our copy, which has no newer input behind it.
class Compositor
{
public:
    bool start()
    {
        const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
        if (weston.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY") || !runtime.isValid()) {
            return false;
        }
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(weston, {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                               QStringLiteral("--socket=wayland-test"), QStringLiteral("--idle-time=0"),
                               QStringLiteral("--width=640"), QStringLiteral("--height=480")});
        if (!process.waitForStarted()) {
            return false;
        }
        for (int i = 0; i < 100 && process.state() == QProcess::Running; ++i) {
            if (QFileInfo::exists(runtime.filePath(QStringLiteral("wayland-test")))) {
                qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
                qputenv("WAYLAND_DISPLAY", "wayland-test");
                qputenv("QT_QPA_PLATFORM", "wayland");
                return true;
            }
            QThread::msleep(100);
        }
        return false;
    }

    ~Compositor()
    {
        process.kill();
        process.waitForFinished();
    }

private:
    QTemporaryDir runtime;
    QProcess process;
};

struct Pasted
{
    bool ok = false;
    QByteArray data;
};

// Another client's view: wl-paste with its arguments. Our event loop runs meanwhile, since
// this process serves the selection it owns.
Pasted paste(const QStringList& arguments)
{
    QProcess peer;
    peer.start(QStringLiteral("wl-paste"), arguments);
    if (!QTest::qWaitFor([&] { return peer.state() == QProcess::NotRunning; }, 20000)) {
        peer.kill();
        peer.waitForFinished();
        return {};
    }
    return {peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0, peer.readAllStandardOutput()};
}

Pasted pasteText()
{
    return paste({QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("text/plain")});
}

} // namespace

class TestWaylandClipboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("wayland")) {
            QSKIP("needs weston and an X display to draw it on");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty()) {
            QSKIP("wl-paste is not installed");
        }
    }

    void theSecretCarriesItsFormatsAndGoesAfterTheDelay()
    {
        qh::client::Settings settings{QString()};
        settings.update([](qh::client::SecuritySettings& s) { s.clipboardSeconds = 15; });
        SecretClipboard clipboard(settings, nullptr, millisecondsPerSecond);
        QWidget window; // copies are made from a window of ours, as in the program
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        clipboard.copy(QStringLiteral("hunter2"), true);
        const Pasted listed = paste({QStringLiteral("--list-types")});
        const QStringList offered = QString::fromUtf8(listed.data).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(offered.contains(QString::fromLatin1(SecretClipboard::managerHintFormat)), listed.data.constData());
        QVERIFY2(offered.contains(QString::fromLatin1(SecretClipboard::markerFormat)), listed.data.constData());
        QCOMPARE(paste({QStringLiteral("--type"), QString::fromLatin1(SecretClipboard::managerHintFormat)}).data,
                 QByteArray("secret"));
        QCOMPARE(pasteText().data, QByteArray("hunter2"));
        // Our own view of the copy, by which the clearing knows it is still ours.
        QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(QString::fromLatin1(SecretClipboard::markerFormat)));

        // Whatever the compositor keeps of a selection its owner lets go of, it is not the secret.
        QTest::qWait(16 * millisecondsPerSecond);
        const Pasted after = pasteText();
        QVERIFY2(!after.data.contains("hunter2"), after.data.constData());
    }
};

int main(int argc, char** argv)
{
    Compositor compositor;
    if (!compositor.start()) {
        qputenv("QT_QPA_PLATFORM", "offscreen"); // the test skips instead of failing to start
    }
    int status = 0;
    {
        QApplication application(argc, argv);
        TestWaylandClipboard test;
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_wayland_clipboard.moc"
