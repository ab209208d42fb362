#include "ui/vault/quick_search.h"

#include "client/core/app_controller.h"
#include "ui/shell/secret_clipboard.h"
#include "ui/window/widget_helpers.h"
#include "vault/item_display.h"
#include "vault/item_type.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace qh::ui {

namespace {

constexpr int idRole = Qt::UserRole + 1;

} // namespace

QuickSearch::QuickSearch(client::AppController& appController, SecretClipboard& secretClipboard)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , controller(appController)
    , clipboard(secretClipboard)
{
    setObjectName(QStringLiteral("quickSearch"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(tr("Quick Search"));
    setFixedWidth(620);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 10);
    layout->setSpacing(8);

    query = makeField(QStringLiteral("quickSearchField"), this);
    query->setPlaceholderText(tr("Search your vault"));
    query->setAccessibleName(tr("Search your vault"));
    layout->addWidget(query);
    results = new QListWidget(this);
    results->setObjectName(QStringLiteral("quickSearchResults"));
    results->setFrameShape(QFrame::NoFrame);
    results->setFixedHeight(280);
    results->setUniformItemSizes(true);
    results->setFocusPolicy(Qt::NoFocus);
    results->setAccessibleName(tr("Results"));
    layout->addWidget(results);
    hint = makeLabel(tr("Enter copies the password. Esc closes."), QStringLiteral("hint"), this, true);
    hint->setObjectName(QStringLiteral("quickSearchHint"));
    layout->addWidget(hint);

    connect(query, &QLineEdit::textChanged, this, &QuickSearch::refreshResults);
    connect(query, &QLineEdit::returnPressed, this, &QuickSearch::activateCurrent);
    connect(results, &QListWidget::itemActivated, this, &QuickSearch::activateCurrent);
    connect(&controller, &client::AppController::phaseChanged, this, [this] {
        if (controller.state().phase != client::Phase::Unlocked) {
            dismiss();
        }
    });
    // The items move whenever the store changes; the keys are brought up to date before the next search.
    filter.follow(controller.store());
    connect(&controller.store(), &client::VaultStore::changed, this, [this] {
        filterStale = true;
        if (isVisible()) {
            refreshResults();
        }
    });
}

void QuickSearch::refreshResults()
{
    results->clear();
    if (filterStale) {
        filter.update(controller.store().items());
        filterStale = false;
    }
    ItemQuery search;
    search.search = query->text();
    search.sort = ItemQuery::RecentlyUsed;
    const std::vector<const client::VaultItem*> found = filter.apply(search);
    for (std::size_t i = 0; i < found.size() && i < std::size_t(maxRows); ++i) {
        const client::VaultItem& item = *found[i];
        QString line = client::displayLine(client::itemTitle(item));
        if (item.type != std::int32_t(vault::ItemType::Note)) {
            if (const QString subtitle = client::itemSubtitle(item); !subtitle.isEmpty()) {
                line += QStringLiteral("  ·  ") + client::displayLine(subtitle);
            }
        }
        auto* row = new QListWidgetItem(line, results);
        row->setData(idRole, QString::fromStdString(item.id));
    }
    if (results->count() > 0) {
        results->setCurrentRow(0);
    }
}

void QuickSearch::activateCurrent()
{
    const QListWidgetItem* row = results->currentItem();
    if (row == nullptr) {
        return;
    }
    const QString id = row->data(idRole).toString();
    const client::VaultItem* item = controller.store().find(id.toStdString());
    if (item == nullptr) {
        return; // deleted meanwhile: the box stays for another choice
    }
    QString value;
    if (item->type == std::int32_t(vault::ItemType::Login)) {
        value = QString::fromStdString(item->payload.string("password").value_or(""));
    } else if (item->type == std::int32_t(vault::ItemType::Card)) {
        value = client::digitsOnly(QString::fromStdString(item->payload.string("number").value_or("")));
    }
    if (!value.isEmpty()) {
        clipboard.copy(value, true);
        controller.store().touch(item->id);
        dismiss();
        return;
    }
    dismiss();
    emit openItem(id);
}

void QuickSearch::dismiss()
{
    hide();
    query->clear();
    results->clear();
}

void QuickSearch::keyPressEvent(QKeyEvent* event)
{
    const int row = results->currentRow();
    switch (event->key()) {
    case Qt::Key_Escape:
        dismiss();
        return;
    case Qt::Key_Up:
        if (row > 0) {
            results->setCurrentRow(row - 1);
        }
        return;
    case Qt::Key_Down:
        if (row < results->count() - 1) {
            results->setCurrentRow(row + 1);
        }
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void QuickSearch::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) {
        // Closes as soon as the user clicks elsewhere; a moment's loss while it is being shown does not count.
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && !isActiveWindow()) {
                dismiss();
            }
        });
    }
}

} // namespace qh::ui
