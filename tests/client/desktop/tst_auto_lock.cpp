/*
 * Tests AutoLock against a controller driven to Unlocked, with the idle time supplied by a lambda
 * that reads the fixture's idle field, so each test sets idle and calls checkIdle or lockForSystem
 * directly. The expected rule is to lock once idle reaches the configured period, never with idle
 * 0, and only while unlocked, with lockForSystem obeying the lock-with-system setting.
 */
#include "client/desktop/auto_lock.h"
#include "support/controller_driver.h"

#include <QTest>
#include <QTimer>

using qh::client::AutoLock;
using qh::client::Phase;
using qh::client::SecuritySettings;

namespace {

constexpr qint64 second = 1000;
constexpr qint64 minute = 60 * second;

// An unlocked controller with an AutoLock whose idle time the test sets.
struct Fixture
{
    // Members are built in declaration order, so driver and idle exist before autoLock takes
    // driver.app() and the lambda.
    Fixture()
        : autoLock(driver.app(), [this] { return idle; })
    {}

    // Writes the period and system-lock choice before unlocking, then returns whether the driver
    // reached Unlocked.
    bool unlock(int minutes, bool lockWithWindows)
    {
        driver.app().settings().update([&](SecuritySettings& s) {
            s.autoLockMinutes = minutes;
            s.lockWithWindows = lockWithWindows;
        });
        return driver.toUnlocked();
    }

    Phase phase() { return driver.app().state().phase; }

    qh::test::ControllerDriver driver;
    qint64 idle = 0;
    AutoLock autoLock;
};

} // namespace

class TestAutoLock : public QObject
{
    Q_OBJECT

private slots:
    void checkIdleLocksAtThePeriod_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("lockWithWindows");
        QTest::addColumn<qint64>("idle");
        QTest::addColumn<bool>("locks");

        QTest::newRow("61 s of 1 min") << 1 << true << 61 * second << true;
        QTest::newRow("59 s of 1 min") << 1 << true << 59 * second << false;
        // Exactly the period locks, so the comparison is inclusive: 60 s of a 1 min period locks,
        // 59 s does not.
        QTest::newRow("exactly 1 min") << 1 << true << minute << true;
        QTest::newRow("14 min of 15") << 15 << true << 14 * minute << false;
        QTest::newRow("60 min of 60") << 60 << true << 60 * minute << true;
        // Waking from a sleep longer than the period: the resume check locks whatever the
        // system-lock choice says.
        QTest::newRow("after sleep, system lock off") << 5 << false << 3 * 60 * minute << true;
        // Zero idle is treated as unknown and never locks.
        QTest::newRow("idle unknown") << 1 << true << qint64(0) << false;
    }

    void checkIdleLocksAtThePeriod()
    {
        QFETCH(int, minutes);
        QFETCH(bool, lockWithWindows);
        QFETCH(qint64, idle);
        QFETCH(bool, locks);

        Fixture f;
        QVERIFY(f.unlock(minutes, lockWithWindows));
        f.idle = idle;
        f.autoLock.checkIdle();
        QCOMPARE(f.phase(), locks ? Phase::Locked : Phase::Unlocked);
        // An automatic lock leaves no message in the state.
        QVERIFY(f.driver.app().state().message.isEmpty());
    }

    void inputBeforeThePeriodPostponesTheLock()
    {
        Fixture f;
        QVERIFY(f.unlock(1, true));
        f.idle = 59 * second;
        f.autoLock.checkIdle();
        // The drop in idle means the earlier 59 s no longer counts, and the lock waits for a fresh
        // 61 s.
        f.idle = 2 * second; // the user touched the keyboard
        f.autoLock.checkIdle();
        QCOMPARE(f.phase(), Phase::Unlocked);
        f.idle = 61 * second;
        f.autoLock.checkIdle();
        QCOMPARE(f.phase(), Phase::Locked);
    }

    void aChangedPeriodAppliesAtTheNextCheck()
    {
        Fixture f;
        QVERIFY(f.unlock(5, true));
        f.idle = 2 * minute;
        f.autoLock.checkIdle();
        QCOMPARE(f.phase(), Phase::Unlocked);
        // The period falls from 5 minutes to 1, so the 2 minutes already idle now exceed it.
        f.driver.app().settings().update([](SecuritySettings& s) { s.autoLockMinutes = 1; });
        f.autoLock.checkIdle();
        QCOMPARE(f.phase(), Phase::Locked);
    }

    void timerRunsOnlyWhileUnlocked()
    {
        Fixture f;
        auto* timer = f.autoLock.findChild<QTimer*>();
        QVERIFY(timer);
        // A five-second repeating timer, stopped until the vault is unlocked.
        QCOMPARE(timer->interval(), 5000);
        QVERIFY(!timer->isActive());
        QVERIFY(f.unlock(1, true));
        QVERIFY(timer->isActive());
        QVERIFY(timer->isSingleShot() == false);

        // A tick checks by itself; shortened so the test does not wait five seconds.
        f.idle = 61 * second;
        // Shortened so the test does not wait; the timer stops once the tick locks the vault.
        timer->setInterval(10);
        QTRY_COMPARE(f.phase(), Phase::Locked);
        QVERIFY(!timer->isActive());
    }

    void lockForSystemFollowsTheSetting_data()
    {
        QTest::addColumn<bool>("lockWithWindows");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void lockForSystemFollowsTheSetting()
    {
        QFETCH(bool, lockWithWindows);
        Fixture f;
        QVERIFY(f.unlock(60, lockWithWindows));
        f.autoLock.lockForSystem();
        QCOMPARE(f.phase(), lockWithWindows ? Phase::Locked : Phase::Unlocked);
    }

    void nothingHappensOutsideUnlocked()
    {
        Fixture f;
        QVERIFY(f.driver.toLocked());
        f.idle = 60 * minute;
        // Neither call changes a vault that is already locked, and the timer never started.
        f.autoLock.checkIdle();
        f.autoLock.lockForSystem();
        QCOMPARE(f.phase(), Phase::Locked);
        QVERIFY(!f.autoLock.findChild<QTimer*>()->isActive());
    }
};

QTEST_GUILESS_MAIN(TestAutoLock)
#include "tst_auto_lock.moc"
