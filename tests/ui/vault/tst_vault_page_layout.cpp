// The vault page in the smallest window the application allows, drawn with the real theme.
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "support/sample_vault.h"
#include "ui/vault/vault_page.h"
#include "ui/window/app_window.h"
#include "ui/window/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdlib>

using qh::test::ControllerDriver;
using qh::test::must;
using qh::vault::OrderedJson;

namespace {

// A login whose every value is longer than the detail column is wide.
qh::test::SampleItem longLogin()
{
    // The id "long" is the one detailFitsTheSmallestWindow selects. The custom field is hidden,
    // so, like the password, it is revealed through a button named "reveal:" plus the field's
    // name, and the revealed row clicks that button.
    qh::test::SampleItem login{
        "long", 0,
        OrderedJson{
            {"v", 1},
            {"type", "login"},
            {"name", "Shared administrator account for the regional billing portal"},
            {"username", "robin.hartley-fairweather.operations@accounts.example-enterprises.co.uk"},
            {"password", std::string(64, 'W')},
            {"url", "https://billing.northern-region.example-enterprises.co.uk/portal/sign-in?next=/dashboard"},
            {"totp", "JBSWY3DPEHPK3PXP"},
            {"notes", "Rotate every quarter; the recovery codes are in the safe."},
            {"customFields", OrderedJson::array({OrderedJson{{"name", "Recovery-passphrase-for-the-hardware-key"},
                                                             {"value", "correct horse battery staple"},
                                                             {"hidden", true}}})}}};
    // Folder "f1" is the one init serves with an overlong name, so the folder this item shows is
    // also too long for the column.
    login.folderId = "f1";
    login.favorite = true;
    login.lastUsedAt = "2026-01-02T10:00:00Z";
    login.updatedAt = "2026-01-02T10:00:00Z";
    return login;
}

} // namespace

// From init, each test gets its own driver and a window at its minimum size holding a vault of the
// single long login; cleanup removes both.
class TestVaultPageLayout : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerDriver> driver;
    std::unique_ptr<qh::ui::AppWindow> window;

    // Looked up again on each call, so it finds the VaultPage the window holds at that moment;
    // findChild returns null when there is none.
    qh::ui::VaultPage* page() const { return window->findChild<qh::ui::VaultPage*>(); }

private slots:
    // Applied once, before any window exists, so every size and size hint measured below comes
    // from the real theme.
    void initTestCase() { qh::ui::applyTheme(); }

    void init()
    {
        driver = std::make_unique<ControllerDriver>();
        // The window is made before reach(), so it exists while the controller moves to the
        // unlocked state.
        window = std::make_unique<qh::ui::AppWindow>(driver->app());
        QVERIFY(driver->reach(ControllerDriver::Reach::Unlocked));
        window->resize(window->minimumSize());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Fails here if the minimum size changes, so the layout checks are known to run at 880 by
        // 600.
        QCOMPARE(window->size(), QSize(880, 600));
        QVERIFY(qh::test::serveVault(*driver, {longLogin()}, {{"f1", "Finance-and-billing-administration-records"}}));
    }

    void cleanup()
    {
        // The window was built from driver->app(), so it is destroyed first.
        window.reset();
        driver.reset();
    }

    void detailFitsTheSmallestWindow_data()
    {
        // Each test runs twice: masked, and with both hidden values shown, since revealing puts
        // the full 64-letter password of W's and the hidden field's value into the column.
        QTest::addColumn<bool>("revealed");
        QTest::newRow("masked") << false;
        QTest::newRow("revealed") << true;
    }

    // Every action of the item is on screen without scrolling sideways.
    void detailFitsTheSmallestWindow()
    {
        QFETCH(bool, revealed);
        page()->selectItem(QStringLiteral("long"));
        auto* detail = must<QScrollArea>(*window, "itemDetail");
        // Cards added to a shown column appear on the next turn of the event loop.
        QTRY_VERIFY(must<QWidget>(*detail, "copy:Username")->isVisible());
        if (revealed) {
            for (const char* reveal : {"reveal:Password", "reveal:Recovery-passphrase-for-the-hardware-key"}) {
                QTest::mouseClick(must<QAbstractButton>(*detail, reveal), Qt::LeftButton);
            }
        }
        QApplication::processEvents(); // the pending layout requests
        // A content widget no wider than the viewport means nothing overflows sideways; the hidden
        // scroll bar checks the same thing from the user's side.
        QVERIFY(detail->widget()->width() <= detail->viewport()->width());
        QVERIFY(!detail->horizontalScrollBar()->isVisible());

        QStringList seen;
        for (QAbstractButton* button : detail->widget()->findChildren<QAbstractButton*>()) {
            if (!button->isVisible()) {
                continue;
            }
            // Each visible button is mapped into viewport coordinates and must fit a band as wide
            // as the viewport and as tall as the button itself. Buttons below the fold still pass,
            // so only sideways overflow fails, and the message names the button.
            const QRect shown(button->mapTo(detail->viewport(), QPoint(0, 0)), button->size());
            QVERIFY2(QRect(QPoint(0, shown.top()), QSize(detail->viewport()->width(), shown.height())).contains(shown),
                     qPrintable(button->objectName()));
            seen << button->objectName();
        }
        // Only visible buttons were recorded, so a required action that is hidden or absent fails
        // here, and the message lists what was seen.
        for (const char* action : {"itemEdit", "itemDelete", "itemFavorite", "copy:Username", "reveal:Password",
                                   "open:Website", "copy:totp"}) {
            QVERIFY2(seen.contains(QString::fromLatin1(action)), qPrintable(seen.join(u',')));
        }
    }

    // A button narrower than its text cuts off the last letters.
    void sidebarButtonsShowTheirWholeText_data()
    {
        QTest::addColumn<QString>("button");
        for (const char* name : {"openGenerator", "openFolders", "openImport", "lock", "openSettings"}) {
            // The row names are the buttons' object names.
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }

    void sidebarButtonsShowTheirWholeText()
    {
        QFETCH(QString, button);
        auto* shown = must<QPushButton>(*window, qPrintable(button));
        QVERIFY(shown->isVisible());
        // A width below sizeHint().width() is what cuts off the text; the message gives both
        // numbers.
        QVERIFY2(shown->width() >= shown->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 < %2").arg(shown->width()).arg(shown->sizeHint().width())));
    }

    // The drop-down arrow of "New item" sits on the button's middle line, clear of its edges.
    void newItemArrowIsCentred()
    {
        auto* newItem = must<QPushButton>(*window, "newItem");
        const QImage image = newItem->grab().toImage();
        // The colour 4 pixels in from the left edge at mid-height is taken as the button's
        // background.
        const QColor fill = image.pixelColor(4, image.height() / 2);
        // Right of the centred label only the arrow is drawn.
        const int from = image.width() / 2 + newItem->fontMetrics().horizontalAdvance(newItem->text()) / 2 + 4;
        QRect ink;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = from; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A pixel counts as ink when its red, green and blue distances from the fill add
                // up to more than 120; ink grows to the bounding box of all such pixels.
                if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
                        std::abs(c.blue() - fill.blue()) >
                    120) {
                    ink |= QRect(x, y, 1, 1);
                }
            }
        }
        QVERIFY2(!ink.isEmpty(), "no arrow drawn");
        // The arrow's vertical centre must be within 3 pixels of the image's middle row, and its
        // right end at least 8 pixels from the right edge.
        QVERIFY2(std::abs(ink.center().y() - image.height() / 2) <= 3,
                 qPrintable(QStringLiteral("arrow at y %1 of %2").arg(ink.center().y()).arg(image.height())));
        QVERIFY2(image.width() - 1 - ink.right() >= 8,
                 qPrintable(QStringLiteral("arrow ends at x %1 of %2").arg(ink.right()).arg(image.width())));
    }
};

QTEST_MAIN(TestVaultPageLayout)
#include "tst_vault_page_layout.moc"
