#pragma once

#include <QColor>
#include <QStyledItemDelegate>

#include <utility>

namespace qh::ui {

// Draws one row of the item list from the roles of ItemListModel: the avatar, the title, the
// subtitle, a finding badge and the favourite star.
class ItemRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ItemRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Which of the ten avatar gradients a key gets; the same key always gets the same one.
    static int avatarColorIndex(const QString& key);
    // The gradient's start (top left) and end (bottom right) colours.
    static std::pair<QColor, QColor> avatarColors(const QString& key);
};

} // namespace qh::ui
