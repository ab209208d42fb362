// The secret clipboard on a real X display, read and taken over by another X client.
#include "client/core/settings.h"
#include "ui/shell/secret_clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QProcess>
#include <QTest>

#include <memory>

using qh::ui::SecretClipboard;

namespace {

constexpr int millisecondsPerSecond = 50;

QProcessEnvironment peerEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The helper's own shutdown is not under test.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return environment;
}

// What another client sees on the clipboard: its text, then its formats.
QStringList seenByAnotherClient()
{
    QProcess peer;
    peer.setProcessEnvironment(peerEnvironment());
    peer.start(QStringLiteral(CLIPBOARD_PEER), {QStringLiteral("formats")});
    // Our own event loop must run meanwhile: this process serves the selection it owns.
    if (!QTest::qWaitFor([&] { return peer.state() == QProcess::NotRunning; }, 20000)) {
        peer.kill();
        peer.waitForFinished();
        return {QStringLiteral("<no answer>")};
    }
    return QString::fromUtf8(peer.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestX11Clipboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs an X display");
        }
    }

    void anotherClientSeesTheSecretAndTheHint()
    {
        qh::client::Settings settings{QString()};
        SecretClipboard clipboard(settings);
        auto dialog = std::make_unique<QDialog>();
        dialog->show();
        clipboard.copy(QStringLiteral("hunter2"), true);
        dialog.reset(); // the copy belongs to the application, not to the dialog that made it

        const QStringList seen = seenByAnotherClient();
        QCOMPARE(seen.value(0), QStringLiteral("hunter2"));
        QVERIFY2(seen.contains(QString::fromLatin1(SecretClipboard::managerHintFormat)), qPrintable(seen.join(' ')));

        clipboard.clearNow();
        QCOMPARE(seenByAnotherClient().value(0), QString());
    }

    void anotherClientsTextSurvivesTheDelay()
    {
        qh::client::Settings settings{QString()};
        settings.update([](qh::client::SecuritySettings& s) { s.clipboardSeconds = 5; });
        SecretClipboard clipboard(settings, nullptr, millisecondsPerSecond);
        clipboard.copy(QStringLiteral("hunter2"), true);

        QProcess peer;
        peer.setProcessEnvironment(peerEnvironment());
        peer.start(QStringLiteral(CLIPBOARD_PEER), {QStringLiteral("own"), QStringLiteral("a note")});
        QVERIFY(QTest::qWaitFor([&] { return peer.canReadLine(); }, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("a note"), 20000);

        QTest::qWait(10 * millisecondsPerSecond);
        clipboard.clearNow();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a note"));

        peer.kill();
        peer.waitForFinished();
    }
};

int main(int argc, char** argv)
{
    // Without a display the test skips instead of failing to start.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    TestX11Clipboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11_clipboard.moc"
