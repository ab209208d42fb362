// The global hotkey on a real X server (Xvfb in the test command), pressed through xdotool.
#include "support/controller_driver.h"
#include "support/sample_vault.h"
#include "ui/shell/desktop_shell.h"
#include "ui/vault/quick_search.h"
#include "ui/window/app_window.h"

#include <QApplication>
#include <QListWidget>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

using qh::test::ControllerDriver;

namespace {

// Runs xdotool with the given arguments. It returns false if xdotool is not installed, runs longer
// than 10 s, crashes or exits non-zero.
bool xdotool(const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (program.isEmpty()) {
        return false;
    }
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestQuickSearchHotkey : public QObject
{
    Q_OBJECT

private slots:
    // Both checks skip the whole test object: the hotkey needs the xcb platform, and key presses
    // need xdotool.
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs an X server");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            QSKIP("needs xdotool");
        }
    }

    // Unlocked with one served item, the hotkey opens quick search, centred on the screen with
    // that item listed. Once locked, the same key brings the main window forward instead.
    void hotkeyOpensQuickSearchWhileUnlocked()
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        qh::ui::DesktopShell shell(driver.app(), window);
        window.show();
        QVERIFY(driver.reach(ControllerDriver::Reach::Unlocked));
        QVERIFY(qh::test::serveVault(driver, {qh::test::SampleItem("mail", 0,
                                                                    qh::test::loginPayload("Mail", "robin", "pw"))}));
        qh::ui::QuickSearch& search = shell.quickSearch();

        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("200")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+backslash")}));
        QTRY_VERIFY(search.isVisible());
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Horizontally centred, with its top a quarter of the way down. For example, a 1920×1080
        // area at the origin and a 600-pixel-wide search give (660, 270).
        QCOMPARE(search.pos(), QPoint(area.left() + (area.width() - search.width()) / 2, area.top() + area.height() / 4));
        // The vault holds one item, so one result is listed.
        QCOMPARE(search.findChild<QListWidget*>(QStringLiteral("quickSearchResults"))->count(), 1);
        search.dismiss();

        // Locking and hiding the window set up the locked case for the second press.
        driver.app().lock(QString());
        window.hide();
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+backslash")}));
        // Locked: the main window comes forward, to be unlocked first.
        QTRY_VERIFY(window.isVisible());
        QVERIFY(!search.isVisible());
    }
};

QTEST_MAIN(TestQuickSearchHotkey)
#include "tst_quick_search_hotkey.moc"
