/*
 * Checks idleMilliseconds on a real X server and in an offscreen run: on X11 the value must grow
 * while no input arrives and drop after a synthetic key press, and off X11 it is 0.
 */
#include "platform/idle_time.h"
#include "x11_testing.h"

#include <QTest>

using qh::platform::idleMilliseconds;
using qh::test::onX11;
using qh::test::pressKeys;

class TestIdleTime : public QObject
{
    Q_OBJECT

private slots:
    void growsWithoutInputAndDropsOnAKey()
    {
        if (!onX11()) {
            QSKIP("needs an X11 display (scripts/test starts Xvfb)");
        }
        if (!pressKeys(QStringLiteral("shift"))) {
            QSKIP("needs xdotool");
        }
        const qint64 start = idleMilliseconds();
        QTRY_VERIFY(idleMilliseconds() >= start + 300);
        // Read after the value has grown by 300 ms, so the key press must bring it below this.
        const qint64 quiet = idleMilliseconds();
        QVERIFY(pressKeys(QStringLiteral("shift")));
        QTRY_VERIFY(idleMilliseconds() < quiet);
    }

    void offX11NeverIdle()
    {
        if (onX11()) {
            QSKIP("runs in the offscreen run of this test");
        }
        QCOMPARE(idleMilliseconds(), qint64(0));
    }
};

TARNWICK_X11_TEST_MAIN(TestIdleTime)
#include "tst_idle_time.moc"
