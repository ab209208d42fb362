#pragma once

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace qh::test {

// True when the test runs on a real X server (Xvfb in scripts/test).
inline bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Types keys as a person would, through the X server's test extension.
inline bool pressKeys(const QString& keys)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty()) {
        return false;
    }
    QProcess process;
    process.start(xdotool, {QStringLiteral("key"), keys});
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace qh::test

// Without a display an xcb run could not even create the application: fall back to offscreen,
// where the tests that need X skip.
#define TARNWICK_X11_TEST_MAIN(TestClass)                                                                              \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {                                                                  \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        }                                                                                                              \
        QGuiApplication app(argc, argv);                                                                               \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
