#include "ui/vault/item_row_delegate.h"

#include "ui/vault/item_list_model.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace qh::ui {

namespace {

struct AvatarPair
{
    QRgb start;
    QRgb end;
};

constexpr std::array<AvatarPair, 10> avatarPairs{{
    {0x5b6cff, 0x3a4ad9},
    {0xff5544, 0xc4302b},
    {0x1da1f2, 0x0c7abf},
    {0xff9f0a, 0xe8730c},
    {0x5eddb1, 0x2ba879},
    {0xc44bff, 0x8a2dc4},
    {0xfa7e1e, 0xd62976},
    {0x1c1c1c, 0x4a4a4a},
    {0xf9a826, 0xd4791b},
    {0x4285f4, 0x34a853},
}};

constexpr int rowWidth = 200;
constexpr int rowHeight = 58;
constexpr qreal cornerRadius = 8;
constexpr qreal avatarSize = 34;

const QColor selectedFill(0x23, 0x28, 0x30);
const QColor hoveredFill(0x16, 0x19, 0x1e);
const QColor titleColor(0xf5, 0xf3, 0xee);
const QColor subtitleColor(0x8a, 0x85, 0x7d);
const QColor starColor(0xff, 0xb5, 0x47);
const QColor focusRing(0xd4, 0xff, 0x3a);

QColor badgeColor(int severity)
{
    switch (severity) {
    case 0:
        return QColor(0xff, 0x55, 0x44);
    case 1:
        return QColor(0xff, 0xb5, 0x47);
    default:
        return QColor(0xa8, 0xa2, 0x99);
    }
}

QFont fontOf(const QFont& base, qreal points, QFont::Weight weight)
{
    QFont font(base);
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// Draws `text` into `box`, cut with an ellipsis when it does not fit.
void drawElided(QPainter* painter, const QRectF& box, const QString& text)
{
    const QString shown = QFontMetricsF(painter->font()).elidedText(text, Qt::ElideRight, box.width());
    painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

} // namespace

ItemRowDelegate::ItemRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{}

QSize ItemRowDelegate::sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/) const
{
    return {rowWidth, rowHeight};
}

int ItemRowDelegate::avatarColorIndex(const QString& key)
{
    // Unsigned, so that the wrap-around is defined; the result is read back as signed.
    std::uint32_t hash = 0;
    for (const QChar unit : key) {
        hash = hash * 31u + unit.unicode();
    }
    const auto signedHash = static_cast<std::int32_t>(hash);
    // In 64 bits, so that the lowest 32-bit value has an absolute value too.
    return static_cast<int>(std::llabs(static_cast<long long>(signedHash)) % avatarPairs.size());
}

std::pair<QColor, QColor> ItemRowDelegate::avatarColors(const QString& key)
{
    const AvatarPair& pair = avatarPairs[static_cast<std::size_t>(avatarColorIndex(key))];
    return {QColor::fromRgb(pair.start), QColor::fromRgb(pair.end)};
}

void ItemRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRectF row = QRectF(option.rect).adjusted(6, 2, -6, -2);
    const bool favorite = index.data(ItemListModel::FavoriteRole).toBool();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);

    if (option.state & QStyle::State_Selected) {
        painter->setBrush(selectedFill);
        painter->drawRoundedRect(row, cornerRadius, cornerRadius);
    } else if (option.state & QStyle::State_MouseOver) {
        painter->setBrush(hoveredFill);
        painter->drawRoundedRect(row, cornerRadius, cornerRadius);
    }
    // The keyboard's place in the list: the current row of the focused list gets the focus colour's ring.
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(focusRing, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(row.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        painter->setPen(Qt::NoPen);
    }

    const QRectF avatar(row.left() + 8, row.center().y() - avatarSize / 2, avatarSize, avatarSize);
    const auto [start, end] = avatarColors(index.data(ItemListModel::AvatarKeyRole).toString());
    QLinearGradient gradient(avatar.topLeft(), avatar.bottomRight());
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    painter->setBrush(gradient);
    painter->drawRoundedRect(avatar, cornerRadius, cornerRadius);

    painter->setPen(Qt::white);
    painter->setFont(fontOf(option.font, 11, QFont::DemiBold));
    painter->drawText(avatar, Qt::AlignCenter, index.data(ItemListModel::AvatarLetterRole).toString());

    const qreal left = avatar.right() + 12;
    const qreal right = row.right() - (favorite ? 28 : 8);

    painter->setPen(titleColor);
    painter->setFont(fontOf(option.font, 10, QFont::Medium));
    drawElided(painter, QRectF(left, row.top() + 8, right - left, 19), index.data(Qt::DisplayRole).toString());

    const QRectF secondLine(left, row.top() + 28, right - left, 17);
    qreal subtitleRight = right;
    const QString badge = index.data(ItemListModel::FindingLabelRole).toString();
    if (!badge.isEmpty()) {
        painter->setPen(badgeColor(index.data(ItemListModel::FindingSeverityRole).toInt()));
        painter->setFont(fontOf(option.font, 9, QFont::Normal));
        const qreal badgeWidth = QFontMetricsF(painter->font()).horizontalAdvance(badge);
        painter->drawText(secondLine, Qt::AlignRight | Qt::AlignVCenter, badge);
        subtitleRight -= badgeWidth + 8;
    }

    painter->setPen(subtitleColor);
    painter->setFont(fontOf(option.font, 9, QFont::Normal));
    QRectF subtitleBox(secondLine);
    subtitleBox.setRight(subtitleRight);
    if (subtitleBox.width() > 0) {
        drawElided(painter, subtitleBox, index.data(ItemListModel::SubtitleRole).toString());
    }

    if (favorite) {
        painter->setPen(starColor);
        painter->setFont(option.font);
        painter->drawText(QRectF(row.right() - 26, row.top(), 19, row.height()), Qt::AlignCenter,
                          QStringLiteral("\u2605"));
    }

    painter->restore();
}

} // namespace qh::ui
