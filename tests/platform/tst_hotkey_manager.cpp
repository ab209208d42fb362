#include "platform/hotkey_manager.h"
#include "x11_testing.h"

#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

using qh::platform::HotkeyManager;
using qh::test::onX11;
using qh::test::pressKeys;

namespace {

// The exact text setHotkeyEnabled returns when the keys can't be had; an empty string means
// success.
const QString problem = QStringLiteral("Another app is using Ctrl+Shift+\\, so Quick Search can't open.");
// OtherClient grabs only this exact modifier set, with no lock modifiers added.
constexpr uint16_t ctrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

// Another X client of its own, as a second program on the desktop would be.
class OtherClient
{
public:
    OtherClient()
        : connection(xcb_connect(nullptr, nullptr))
    {
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // Looks up the keycodes for the keysym and keeps the first, or 0 when none maps; xcb
        // allocates the list with malloc, so std::free releases it.
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0x005c);
        backslash = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
    }
    ~OtherClient() { xcb_disconnect(connection); }

    // True when the server let this client have Ctrl+Shift+\ (nobody else holds it).
    bool grab()
    {
        // The X server answers a grab of a combination another client already holds with an error,
        // so a null error means the keys were free.
        xcb_generic_error_t* error =
            xcb_request_check(connection, xcb_grab_key_checked(connection, 1, root, ctrlShift, backslash,
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

private:
    xcb_connection_t* connection;
    xcb_window_t root = 0;
    xcb_keycode_t backslash = 0;
};

} // namespace

class TestHotkeyManager : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // That one test runs only without X11, while every other test needs X11 and xdotool.
        if (QByteArray(QTest::currentTestFunction()) == "offX11TheKeysCannotBeHad") {
            if (onX11()) {
                QSKIP("runs in the offscreen run of this test");
            }
            return;
        }
        if (!onX11()) {
            QSKIP("needs an X11 display (scripts/test starts Xvfb)");
        }
        // A lone Shift press serves as a probe: pressKeys fails when xdotool can't run.
        if (!pressKeys(QStringLiteral("shift"))) {
            QSKIP("needs xdotool");
        }
    }

    void pressActivatesQuickSearch_data()
    {
        QTest::addColumn<QString>("lockKey");
        QTest::newRow("plain") << QString();
        QTest::newRow("Caps Lock on") << QStringLiteral("Caps_Lock");
        QTest::newRow("Num Lock on") << QStringLiteral("Num_Lock");
    }

    void pressActivatesQuickSearch()
    {
        QFETCH(QString, lockKey);
        HotkeyManager hotkey;
        QSignalSpy activated(&hotkey, &HotkeyManager::quickSearchActivated);
        QCOMPARE(hotkey.setHotkeyEnabled(true), QString());
        QCOMPARE(hotkey.setHotkeyEnabled(true), QString()); // again: still one grab, one signal per press

        // The lock is switched on before the press and off after it, so the next press and the
        // next row start unlocked; a signal here shows the grab also covers that lock modifier.
        if (!lockKey.isEmpty()) {
            QVERIFY(pressKeys(lockKey));
        }
        QVERIFY(pressKeys(QStringLiteral("ctrl+shift+backslash")));
        if (!lockKey.isEmpty()) {
            QVERIFY(pressKeys(lockKey));
        }
        QTRY_COMPARE(activated.count(), 1);
        // This press has no lock on and must raise exactly one more signal.
        QVERIFY(pressKeys(QStringLiteral("ctrl+shift+backslash")));
        QTRY_COMPARE(activated.count(), 2);
    }

    void otherKeysPass()
    {
        HotkeyManager hotkey;
        QSignalSpy activated(&hotkey, &HotkeyManager::quickSearchActivated);
        QCOMPARE(hotkey.setHotkeyEnabled(true), QString());
        QVERIFY(pressKeys(QStringLiteral("ctrl+backslash")));
        QVERIFY(pressKeys(QStringLiteral("ctrl+shift+slash")));
        // The real combination comes last, so once its signal has arrived, any wrong signal from
        // the first two presses would already have shown.
        QVERIFY(pressKeys(QStringLiteral("ctrl+shift+backslash")));
        QTRY_COMPARE(activated.count(), 1);
        QTest::qWait(100); // room for a wrong second signal
        QCOMPARE(activated.count(), 1);
    }

    void takenByAnotherClient()
    {
        HotkeyManager hotkey;
        QSignalSpy activated(&hotkey, &HotkeyManager::quickSearchActivated);
        {
            OtherClient other;
            QVERIFY(other.grab());
            QCOMPARE(hotkey.setHotkeyEnabled(true), problem);
            QVERIFY(pressKeys(QStringLiteral("ctrl+shift+backslash")));
            QTest::qWait(100);
            QCOMPARE(activated.count(), 0);
        }
        // Nothing of the failed attempt is left behind: once the other client is gone it works.
        QTRY_COMPARE(hotkey.setHotkeyEnabled(true), QString());
        QVERIFY(pressKeys(QStringLiteral("ctrl+shift+backslash")));
        QTRY_COMPARE(activated.count(), 1);
    }

    void disablingReleasesTheKeys()
    {
        HotkeyManager hotkey;
        QSignalSpy activated(&hotkey, &HotkeyManager::quickSearchActivated);
        QCOMPARE(hotkey.setHotkeyEnabled(true), QString());
        // A temporary client fails to grab while the manager holds the keys and succeeds once they
        // are released; its own grab ends with it at the end of the statement.
        QVERIFY(!OtherClient().grab());
        QCOMPARE(hotkey.setHotkeyEnabled(false), QString());
        QVERIFY(OtherClient().grab());
        QVERIFY(pressKeys(QStringLiteral("ctrl+shift+backslash")));
        QTest::qWait(100);
        QCOMPARE(activated.count(), 0);
    }

    void destructionReleasesTheKeys()
    {
        {
            HotkeyManager hotkey;
            QCOMPARE(hotkey.setHotkeyEnabled(true), QString());
            QVERIFY(!OtherClient().grab());
        }
        // Leaving the scope destroys the manager, which must give up the grab.
        QVERIFY(OtherClient().grab());
    }

    void offX11TheKeysCannotBeHad()
    {
        HotkeyManager hotkey;
        QCOMPARE(hotkey.setHotkeyEnabled(true), problem);
        QCOMPARE(hotkey.setHotkeyEnabled(false), QString());
    }
};

TARNWICK_X11_TEST_MAIN(TestHotkeyManager)
#include "tst_hotkey_manager.moc"
