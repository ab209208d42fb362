#include "ui/vault/item_detail.h"

#include "client/core/app_controller.h"
#include "ui/window/widget_helpers.h"
#include "vault/item_display.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qh::ui {

namespace {

QString typeName(std::int32_t type)
{
    switch (type) {
    case 0:
        return QObject::tr("Login");
    case 1:
        return QObject::tr("Credit card");
    case 2:
        return QObject::tr("Secure note");
    case 3:
        return QObject::tr("Identity");
    default:
        return QObject::tr("Unsupported");
    }
}

} // namespace

ItemDetail::ItemDetail(client::AppController& appController, CopyFunction copyFunction, QWidget* parent)
    : QScrollArea(parent)
    , controller(appController)
    , copy(std::move(copyFunction))
{
    setObjectName(QStringLiteral("itemDetail"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The column itself shows no focus: Tab goes to its controls, not to an invisible stop.
    setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(4);
    title = makeLabel(QString(), QStringLiteral("itemTitle"), content, true);
    title->setObjectName(QStringLiteral("itemTitle"));
    title->setTextFormat(Qt::PlainText);
    typeLine = makeLabel(QString(), QStringLiteral("hint"), content);
    typeLine->setObjectName(QStringLiteral("itemType"));
    typeLine->setTextFormat(Qt::PlainText);
    empty = makeLabel(QString(), QStringLiteral("subtitle"), content, true);
    empty->setObjectName(QStringLiteral("detailEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(typeLine);
    layout->addWidget(empty);
    layout->addStretch(1);
    setWidget(content);
    showItem(nullptr, false);
}

void ItemDetail::showItem(const client::VaultItem* item, bool missing)
{
    title->setVisible(item != nullptr);
    typeLine->setVisible(item != nullptr);
    empty->setVisible(item == nullptr);
    if (item == nullptr) {
        shownId.clear();
        title->clear();
        empty->setText(missing ? tr("This item is no longer in your vault.")
                               : tr("Select an item to view its details."));
        return;
    }
    shownId = item->id;
    title->setText(client::itemTitle(*item));
    QStringList parts{typeName(item->type)};
    if (item->isFavorite) {
        parts << tr("Favorite");
    }
    typeLine->setText(parts.join(QStringLiteral(" · ")));
}

void ItemDetail::refreshActions() {}

void ItemDetail::refreshFindings() {}

} // namespace qh::ui
