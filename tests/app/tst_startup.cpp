// Drives the real application binary: the single-instance hand-off and the data directory.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 30000;

class RunningApp
{
public:
    explicit RunningApp(const QProcessEnvironment& environment)
    {
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(TARNWICK_APP_PATH));
        process.start();
    }

    ~RunningApp()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QByteArray log()
    {
        output += process.readAllStandardError();
        return output;
    }

    QProcess process;

private:
    QByteArray output;
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        runtime = std::make_unique<QTemporaryDir>();
        home = std::make_unique<QTemporaryDir>();
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_RUNTIME_DIR", runtime->path());
        environment.insert("HOME", home->path());
        environment.insert("LOCALAPPDATA", home->filePath("local"));
    }

    void secondStartHandsOverAndExits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("received");
        QTest::newRow("plain start") << QStringList() << QByteArray("Show request received from another instance");
        // Signed out, quick search has nothing to search: the window comes forward instead.
        QTest::newRow("quick search") << QStringList{QStringLiteral("--quick-search")}
                                      << QByteArray("Quick search request received from another instance");
    }

    void secondStartHandsOverAndExits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, received);
        RunningApp first(environment);
        QTRY_VERIFY_WITH_TIMEOUT(first.log().contains("Data directory:"), startTimeoutMs);
        QCOMPARE(first.process.state(), QProcess::Running);

        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(TARNWICK_APP_PATH), arguments);
        QVERIFY(second.waitForFinished(startTimeoutMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The later start builds nothing: no application object, so no data directory line.
        QVERIFY(!second.readAllStandardError().contains("Data directory:"));

        QTRY_VERIFY_WITH_TIMEOUT(first.log().contains(received), 10000);
        QCOMPARE(first.process.state(), QProcess::Running);
    }

    void dataDirectory_data()
    {
        QTest::addColumn<bool>("localAppDataEmpty");
        QTest::newRow("from LOCALAPPDATA") << false;
        QTest::newRow("home when LOCALAPPDATA is empty") << true;
    }

    void dataDirectory()
    {
        QFETCH(bool, localAppDataEmpty);
        if (localAppDataEmpty) {
            environment.insert("LOCALAPPDATA", QString());
        }
        const QString base = localAppDataEmpty ? home->path() : home->filePath("local");
        RunningApp app(environment);
        QTRY_VERIFY_WITH_TIMEOUT(app.log().contains("Data directory:"), startTimeoutMs);
        QVERIFY2(app.log().contains(QStringLiteral("Data directory: %1/Tarnwick/Passwords").arg(base).toUtf8()),
                 app.log().constData());
    }

private:
    std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<QTemporaryDir> home;
    QProcessEnvironment environment;
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
