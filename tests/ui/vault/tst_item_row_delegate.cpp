// The item list's rows as drawn: colours and where they land, sampled with room for antialiasing.
#include "ui/vault/item_list_model.h"
#include "ui/vault/item_row_delegate.h"
#include "ui/window/theme.h"

#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

Q_DECLARE_METATYPE(std::optional<qh::client::watchtower::FindingKind>)

using qh::client::VaultItem;
using qh::client::watchtower::FindingKind;
using qh::ui::ItemListModel;
using qh::ui::ItemRowDelegate;
using qh::vault::ItemPayload;
using qh::vault::ItemType;
using Finding = std::optional<FindingKind>;

namespace {

const QColor windowColour(0x0a, 0x0b, 0x0d);
const QColor starColour(0xff, 0xb5, 0x47);

// The row is 320 × 58; the delegate draws into it shrunk by 6 and 2: left 6, top 2, right 314.
constexpr int imageWidth = 320;
constexpr int rowLeft = 6;
constexpr int rowTop = 2;
constexpr int rowRight = 314;
const QRect starStrip(rowRight - 26, 0, 19, 58);
const QRect avatar(rowLeft + 8, rowTop + 10, 34, 34);
constexpr int textLeft = rowLeft + 8 + 34 + 12;

int channelDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// How near the area's nearest pixel comes to `colour`: 0 for an exact match.
int nearest(const QImage& image, const QRect& area, const QColor& colour)
{
    int best = 255;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            best = std::min(best, channelDistance(image.pixelColor(x, y), colour));
        }
    }
    return best;
}

// The bounds of the pixels within `tolerance` of `colour`; empty when there are none.
QRect inkBounds(const QImage& image, const QRect& area, const QColor& colour, int tolerance)
{
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (channelDistance(image.pixelColor(x, y), colour) <= tolerance) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// Text in a grey or near-white: bright enough to be ink and without the badge's or star's hue.
bool isNeutralInk(const QColor& c)
{
    const int high = std::max({c.red(), c.green(), c.blue()});
    const int low = std::min({c.red(), c.green(), c.blue()});
    return high > 0x30 && high - low < 24;
}

bool hasNeutralInk(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (isNeutralInk(image.pixelColor(x, y))) {
                return true;
            }
        }
    }
    return false;
}

VaultItem loginOf(const QString& name, const QString& username, bool favorite)
{
    VaultItem item;
    item.id = "item-1";
    item.payload = ItemPayload::blank(ItemType::Login);
    item.payload.setString("name", name.toStdString());
    item.payload.setString("username", username.toStdString());
    item.isFavorite = favorite;
    return item;
}

} // namespace

class TestItemRowDelegate : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QListView> view;

    QImage render(const VaultItem& item, Finding finding = {}, QStyle::State state = {}) const
    {
        ItemListModel model;
        model.setItems({&item});
        if (finding) {
            model.setFindings({{item.id, *finding}});
        }
        ItemRowDelegate delegate;
        QStyleOptionViewItem option;
        option.initFrom(view.get());
        option.rect = QRect(0, 0, imageWidth, 58);
        option.state = QStyle::State_Enabled | state;

        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(windowColour);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0));
        painter.end();
        return image;
    }

private slots:
    void initTestCase()
    {
        qh::ui::applyTheme();
        // The view lends the options its themed font, as it does for the page.
        view = std::make_unique<QListView>();
        view->ensurePolished();
    }

    void cleanupTestCase() { view.reset(); }

    // Worked by hand: h = h × 31 + unit over UTF-16 units, wrapped to 32 bits; |h| mod 10.
    void avatarColorIndex_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("index");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("one unit: 97") << QStringLiteral("a") << 7;
        QTest::newRow("97 × 31 + 98 = 3105") << QStringLiteral("ab") << 5;
        // 0xD83D × 31 + 0xDE00 = 1772899; the code point 0x1F600 would give 2.
        QTest::newRow("surrogate pair as two units") << QStringLiteral("\U0001F600") << 9;
        // Wraps to 1985010934; unwrapped the sum would end in 8.
        QTest::newRow("wraps, stays positive") << QStringLiteral("github.com") << 4;
        // Wraps to -787338382: the absolute value, not a negative remainder.
        QTest::newRow("wraps negative") << QStringLiteral("Netflix") << 2;
        // Exactly -2^31, whose absolute value has no 32-bit form.
        QTest::newRow("lowest 32-bit value") << QStringLiteral("polygenelubricants") << 8;
    }

    void avatarColorIndex()
    {
        QFETCH(QString, key);
        QFETCH(int, index);
        QCOMPARE(ItemRowDelegate::avatarColorIndex(key), index);
    }

    void avatarGradient_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("start");
        QTest::addColumn<QColor>("end");
        QTest::newRow("9") << QStringLiteral("GitHub") << QColor(0x42, 0x85, 0xf4) << QColor(0x34, 0xa8, 0x53);
        QTest::newRow("5") << QStringLiteral("ab") << QColor(0xc4, 0x4b, 0xff) << QColor(0x8a, 0x2d, 0xc4);
        QTest::newRow("2") << QStringLiteral("Netflix") << QColor(0x1d, 0xa1, 0xf2) << QColor(0x0c, 0x7a, 0xbf);
        QTest::newRow("0") << QStringLiteral("Bank") << QColor(0x5b, 0x6c, 0xff) << QColor(0x3a, 0x4a, 0xd9);
    }

    void avatarGradient()
    {
        QFETCH(QString, name);
        QFETCH(QColor, start);
        QFETCH(QColor, end);
        const QImage image = render(loginOf(name, QStringLiteral("user"), false));
        const QRect topLeft(avatar.left() + 3, avatar.top() + 3, 4, 4);
        const QRect bottomRight(avatar.right() - 6, avatar.bottom() - 6, 4, 4);
        // A tenth of the way along the diagonal the gradient has moved off its end colours a little.
        QCOMPARE_LE(nearest(image, topLeft, start), 24);
        QCOMPARE_LE(nearest(image, bottomRight, end), 24);
        QCOMPARE_GT(nearest(image, topLeft, end), nearest(image, topLeft, start));
        QCOMPARE_GT(nearest(image, bottomRight, start), nearest(image, bottomRight, end));
        // The corners are rounded: the square's own corner stays background.
        QCOMPARE(image.pixelColor(avatar.topLeft()), windowColour);
        QCOMPARE(image.pixelColor(avatar.bottomRight()), windowColour);
        // The letter is white, in the middle.
        QCOMPARE_LE(nearest(image, avatar.adjusted(8, 8, -8, -8), Qt::white), 8);
    }

    void star_data()
    {
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<Finding>("finding");
        QTest::newRow("favourite") << true << Finding();
        QTest::newRow("favourite with a weak badge") << true << Finding(FindingKind::Weak);
        QTest::newRow("plain") << false << Finding();
        QTest::newRow("compromised badge") << false << Finding(FindingKind::Compromised);
    }

    void star()
    {
        QFETCH(bool, favorite);
        QFETCH(Finding, finding);
        const QImage image = render(loginOf(QStringLiteral("Bank"), QStringLiteral("ann"), favorite), finding);
        const int distance = nearest(image, starStrip, starColour);
        if (favorite) {
            QCOMPARE_LE(distance, 24);
        } else {
            QCOMPARE_GT(distance, 60);
        }
    }

    void badge_data()
    {
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<Finding>("finding");
        QTest::addColumn<QColor>("colour");
        // Text antialiasing passes through every grey, so only a hue can be traced through the row.
        QTest::addColumn<bool>("traceable");
        const QColor red(0xff, 0x55, 0x44);
        const QColor amber(0xff, 0xb5, 0x47);
        const QColor grey(0xa8, 0xa2, 0x99);
        QTest::newRow("compromised") << false << Finding(FindingKind::Compromised) << red << true;
        QTest::newRow("weak") << false << Finding(FindingKind::Weak) << amber << true;
        QTest::newRow("reused") << false << Finding(FindingKind::Reused) << amber << true;
        QTest::newRow("aging") << false << Finding(FindingKind::Aging) << grey << false;
        QTest::newRow("compromised favourite") << true << Finding(FindingKind::Compromised) << red << true;
        QTest::newRow("weak favourite") << true << Finding(FindingKind::Weak) << amber << true;
    }

    void badge()
    {
        QFETCH(bool, favorite);
        QFETCH(Finding, finding);
        QFETCH(QColor, colour);
        QFETCH(bool, traceable);
        const QImage image = render(loginOf(QStringLiteral("Bank"), QStringLiteral("ann"), favorite), finding);
        const int right = rowRight - (favorite ? 28 : 8);
        // Every label reaches into the last 30 pixels of the line; the short subtitle does not.
        const QRect lineEnd(right - 30, rowTop + 28, 30, 17);
        QCOMPARE_LE(nearest(image, lineEnd, colour), 16);

        if (traceable) {
            // Against the right edge and within its line: nowhere else between the avatar and the star.
            const QRect ink = inkBounds(image, QRect(textLeft, 0, right - textLeft + 2, 58), colour, 48);
            QCOMPARE_GE(ink.right(), right - 4);
            QCOMPARE_LE(ink.right(), right);
            QCOMPARE_GE(ink.top(), rowTop + 28);
            QCOMPARE_LE(ink.bottom(), rowTop + 45);
        }

        const QImage plain = render(loginOf(QStringLiteral("Bank"), QStringLiteral("ann"), favorite));
        QCOMPARE_GT(nearest(plain, lineEnd, colour), 16);
    }

    // Long texts are cut short of the star and of the badge instead of running under them.
    void longTextsKeepClearOfBadgeAndStar()
    {
        const QString longText = QStringLiteral("Extremely long name of a shared family account ").repeated(3);
        const QImage image = render(loginOf(longText, longText, true), FindingKind::Weak);
        const int right = rowRight - 28;

        QVERIFY(hasNeutralInk(image, QRect(right - 40, rowTop + 8, 40, 19)));
        QVERIFY(!hasNeutralInk(image, QRect(right + 1, rowTop + 8, imageWidth - right - 1, 19)));

        const QRect badge = inkBounds(image, QRect(textLeft, rowTop + 28, right - textLeft + 2, 17), starColour, 48);
        QVERIFY(!badge.isEmpty());
        QVERIFY(hasNeutralInk(image, QRect(textLeft, rowTop + 28, 40, 17)));
        QVERIFY(!hasNeutralInk(image, QRect(badge.left() - 6, rowTop + 28, imageWidth - badge.left() + 6, 17)));
    }

    void rowFill_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QColor>("fill");
        QTest::newRow("plain") << int(QStyle::State_None) << windowColour;
        QTest::newRow("hovered") << int(QStyle::State_MouseOver) << QColor(0x16, 0x19, 0x1e);
        QTest::newRow("selected") << int(QStyle::State_Selected) << QColor(0x23, 0x28, 0x30);
        QTest::newRow("selected and hovered")
            << int(QStyle::State_Selected | QStyle::State_MouseOver) << QColor(0x23, 0x28, 0x30);
    }

    void rowFill()
    {
        QFETCH(int, state);
        QFETCH(QColor, fill);
        const QImage image =
            render(loginOf(QStringLiteral("Bank"), QStringLiteral("ann"), false), {}, QStyle::State(state));
        // Just inside each rounded corner, and on the straight edges.
        for (const QRect& area : {QRect(rowLeft + 3, rowTop + 3, 3, 3), QRect(rowRight - 6, rowTop + 3, 3, 3),
                                  QRect(rowLeft + 3, 58 - rowTop - 6, 3, 3), QRect(rowLeft, 28, 2, 2)}) {
            QCOMPARE_LE(nearest(image, area, fill), 2);
        }
        // The corners are rounded and the margins are left alone.
        QCOMPARE(image.pixelColor(rowLeft, rowTop), windowColour);
        QCOMPARE(image.pixelColor(rowRight - 1, rowTop), windowColour);
        QCOMPARE(nearest(image, QRect(0, 0, rowLeft, 58), windowColour), 0);
        QCOMPARE(nearest(image, QRect(0, 0, imageWidth, rowTop), windowColour), 0);
    }

    // The row the keyboard is on, while the list has the focus, is ringed in the focus colour.
    void focusRing_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("ringed");
        QTest::newRow("selected, list focused") << int(QStyle::State_Selected | QStyle::State_HasFocus) << true;
        QTest::newRow("current, list focused") << int(QStyle::State_HasFocus) << true;
        QTest::newRow("selected, focus elsewhere") << int(QStyle::State_Selected) << false;
    }

    void focusRing()
    {
        QFETCH(int, state);
        QFETCH(bool, ringed);
        const QColor lime(0xd4, 0xff, 0x3a);
        const QImage image =
            render(loginOf(QStringLiteral("Bank"), QStringLiteral("ann"), false), {}, QStyle::State(state));
        // Both straight side edges of the row, clear of the avatar and the text.
        for (const QRect& edge : {QRect(rowLeft, 20, 2, 18), QRect(rowRight - 2, 20, 2, 18)}) {
            QCOMPARE(nearest(image, edge, lime) <= 60, ringed);
        }
    }

    void paintLeavesThePainterAsFound()
    {
        ItemListModel model;
        const VaultItem item = loginOf(QStringLiteral("Bank"), QStringLiteral("ann"), true);
        model.setItems({&item});
        model.setFindings({{item.id, FindingKind::Weak}});
        ItemRowDelegate delegate;
        QStyleOptionViewItem option;
        option.initFrom(view.get());
        option.rect = QRect(0, 0, imageWidth, 58);
        option.state = QStyle::State_Selected;

        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        const QPen pen(Qt::green, 3);
        const QBrush brush(Qt::blue);
        QFont font(QStringLiteral("Inter"));
        font.setPointSize(17);
        painter.setPen(pen);
        painter.setBrush(brush);
        painter.setFont(font);
        painter.setRenderHints({});
        delegate.paint(&painter, option, model.index(0));

        QCOMPARE(painter.pen(), pen);
        QCOMPARE(painter.brush(), brush);
        QCOMPARE(painter.font(), font);
        QVERIFY(!painter.testRenderHint(QPainter::Antialiasing));
    }
};

QTEST_MAIN(TestItemRowDelegate)
#include "tst_item_row_delegate.moc"
