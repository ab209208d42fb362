#include "client/core/settings.h"
#include "support/update_publisher.h"
#include "update/update_controller.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qh::update;
using qh::client::SecuritySettings;
using qh::client::Settings;

namespace {

constexpr int waitMs = 30000;

} // namespace

class TestUpdateController : public QObject
{
    Q_OBJECT

    qh::test::UpdatePublisher publisher;

    UpdateEnvironment environment(int firstCheckDelayMs) const
    {
        UpdateEnvironment values;
        values.tls = updateTls(publisher.roots());
        values.trustList = publisher.trustList();
        values.launch = [](const QString&, const QStringList&) { return true; };
        values.firstCheckDelayMs = firstCheckDelayMs;
        return values;
    }

    void offer(const std::string& version)
    {
        publisher.publishFeed({{"version", version},
                               {"url", publisher.fileUrl(QStringLiteral("p.deb")).toString().toStdString()},
                               {"sha256", std::string(64, 'a')}});
    }

    static void setChecks(Settings& settings, bool on)
    {
        settings.update([on](SecuritySettings& values) { values.checkForUpdates = on; });
    }

private slots:
    void initTestCase() { QCOMPARE(publisher.start(), QString()); }

    void init() { offer("1.0.1"); }

    // With the setting off nothing is asked; on, the first check follows the delay and then daily ones.
    void checksOnlyWhileTheSettingIsOn()
    {
        Settings settings(QString{});
        setChecks(settings, false);
        UpdateController controller(settings, publisher.feedUrl(), QStringLiteral("1.0.0"), environment(0));
        controller.start();
        QVERIFY(!controller.firstCheckPending());
        QVERIFY(!controller.dailyChecksRunning());
        QCoreApplication::processEvents();
        QCOMPARE(controller.statusText(), QString());

        setChecks(settings, true);
        QVERIFY(controller.firstCheckPending());
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusText(), QStringLiteral("Version 1.0.1 is available."), waitMs);
        QVERIFY(!controller.firstCheckPending());
        QVERIFY(controller.dailyChecksRunning());

        setChecks(settings, false);
        QVERIFY(!controller.firstCheckPending());
        QVERIFY(!controller.dailyChecksRunning());
    }

    void nothingIsScheduledBeforeStart()
    {
        Settings settings(QString{});
        UpdateController controller(settings, publisher.feedUrl(), QStringLiteral("1.0.0"), environment(60000));
        setChecks(settings, true);
        QVERIFY(!controller.firstCheckPending());
        controller.start();
        QVERIFY(controller.firstCheckPending());
    }

    // Another setting changing while the daily timer runs does not bring the first check back.
    void anUnrelatedChangeDoesNotRestartTheTimers()
    {
        Settings settings(QString{});
        UpdateController controller(settings, publisher.feedUrl(), QStringLiteral("1.0.0"), environment(0));
        controller.start();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.statusText().isEmpty(), waitMs);
        QVERIFY(controller.dailyChecksRunning());
        settings.update([](SecuritySettings& values) { values.autoLockMinutes = 15; });
        QVERIFY(!controller.firstCheckPending());
        QVERIFY(controller.dailyChecksRunning());
    }

    // After skipping, automatic checks pass over that version while asking still offers it.
    void aSkippedVersionIsOfferedOnlyWhenAsked()
    {
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral("settings.json"));
        Settings settings(path);
        UpdateController controller(settings, publisher.feedUrl(), QStringLiteral("1.0.0"), environment(0));
        controller.checkNow();
        QCOMPARE(controller.statusText(), QStringLiteral("Checking for updates…"));
        QTRY_VERIFY_WITH_TIMEOUT(controller.offer().has_value(), waitMs);

        QSignalSpy changed(&controller, &UpdateController::changed);
        controller.skip(QStringLiteral("1.0.1"));
        QCOMPARE(changed.size(), 1);
        QVERIFY(!controller.offer());
        QCOMPARE(controller.statusText(), QStringLiteral("Version 1.0.1 will be skipped."));
        QCOMPARE(Settings(path).security().skippedVersion, QStringLiteral("1.0.1"));

        controller.start(); // the automatic check
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusText(), QStringLiteral("You have the latest version."), waitMs);
        QVERIFY(!controller.offer());
        controller.checkNow();
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusText(), QStringLiteral("Version 1.0.1 is available."), waitMs);

        // A later start reads the skipped version from the settings.
        UpdateController next(settings, publisher.feedUrl(), QStringLiteral("1.0.0"), environment(0));
        next.start();
        QTRY_COMPARE_WITH_TIMEOUT(next.statusText(), QStringLiteral("You have the latest version."), waitMs);
    }

    // A failed check says why and keeps what was on offer.
    void aFailedCheckKeepsTheOffer()
    {
        Settings settings(QString{});
        UpdateController controller(settings, publisher.feedUrl(), QStringLiteral("1.0.0"), environment(0));
        controller.checkNow();
        QTRY_VERIFY_WITH_TIMEOUT(controller.offer().has_value(), waitMs);
        publisher.publishFeed({{"version", ""}});
        controller.checkNow();
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusText(), QStringLiteral("The update feed couldn't be read."), waitMs);
        QCOMPARE(controller.offer()->version, QStringLiteral("1.0.1"));

        offer("0.9.0");
        controller.checkNow();
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusText(), QStringLiteral("You have the latest version."), waitMs);
        QVERIFY(!controller.offer());
    }
};

QTEST_GUILESS_MAIN(TestUpdateController)
#include "tst_update_controller.moc"
