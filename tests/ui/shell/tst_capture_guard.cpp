// The capture guard applies the setting to every window as it is shown and when the setting changes.
#include "client/core/settings.h"
#include "ui/shell/capture_guard.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <utility>
#include <vector>

using qh::ui::CaptureGuard;

namespace {

using Applied = std::vector<std::pair<QWindow*, bool>>;

CaptureGuard::Apply recordInto(Applied& applied)
{
    return [&applied](QWindow* window, bool exclude) { applied.emplace_back(window, exclude); };
}

} // namespace

class TestCaptureGuard : public QObject
{
    Q_OBJECT

private slots:
    void showingAWindowApplies_data()
    {
        QTest::addColumn<bool>("hideFromCapture");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void showingAWindowApplies()
    {
        QFETCH(bool, hideFromCapture);

        qh::client::Settings settings{QString()};
        settings.update([&](qh::client::SecuritySettings& s) { s.hideFromCapture = hideFromCapture; });
        Applied applied;
        CaptureGuard guard(settings, nullptr, recordInto(applied));
        qApp->installEventFilter(&guard);

        QWidget window;
        window.show();
        QVERIFY(window.isVisible()); // the show event is not consumed
        QCOMPARE(applied, (Applied{{window.windowHandle(), hideFromCapture}}));

        // Widgets inside a window share its native window and need nothing of their own.
        auto* label = new QLabel(QStringLiteral("inside"), &window);
        label->show();
        QCOMPARE(applied.size(), std::size_t(1));

        // A dialog opened later is covered too.
        QDialog dialog(&window);
        dialog.show();
        QCOMPARE(applied.size(), std::size_t(2));
        QCOMPARE(applied.back(), std::make_pair(dialog.windowHandle(), hideFromCapture));
    }

    void changingTheSettingReachesOpenWindows_data()
    {
        QTest::addColumn<bool>("hideFromCapture");
        QTest::newRow("switched on") << true;
        QTest::newRow("switched off") << false;
    }

    void changingTheSettingReachesOpenWindows()
    {
        QFETCH(bool, hideFromCapture);

        qh::client::Settings settings{QString()};
        settings.update([&](qh::client::SecuritySettings& s) { s.hideFromCapture = !hideFromCapture; });
        Applied applied;
        CaptureGuard guard(settings, nullptr, recordInto(applied));

        QWidget shown;
        shown.show();
        QWidget hidden; // never shown: no native window to set yet
        applied.clear();

        settings.update([&](qh::client::SecuritySettings& s) { s.hideFromCapture = hideFromCapture; });
        QCOMPARE(applied, (Applied{{shown.windowHandle(), hideFromCapture}}));
        QVERIFY(!hidden.windowHandle());
    }
};

QTEST_MAIN(TestCaptureGuard)
#include "tst_capture_guard.moc"
