#include "ui/vault/item_list_model.h"

#include "vault/item_display.h"

#include <algorithm>

namespace qh::ui {

namespace {

using client::watchtower::FindingKind;

int severityOf(const FindingKind* kind)
{
    if (!kind || *kind == FindingKind::Compromised) {
        return 0;
    }
    if (*kind == FindingKind::Weak || *kind == FindingKind::Reused) {
        return 1;
    }
    return 2;
}

QString labelOf(const FindingKind* kind)
{
    return kind ? client::watchtower::kindLabel(*kind) : QString();
}

QString avatarLetter(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("\u2022");
    }
    // A character outside the basic plane takes two units; half of one draws as a box.
    const qsizetype length =
        trimmed.size() > 1 && trimmed.at(0).isHighSurrogate() && trimmed.at(1).isLowSurrogate() ? 2 : 1;
    return trimmed.left(length).toUpper();
}

} // namespace

ItemListModel::ItemListModel(QObject* parent)
    : QAbstractListModel(parent)
{}

void ItemListModel::setItems(std::vector<const client::VaultItem*> newItems)
{
    beginResetModel();
    items = std::move(newItems);
    endResetModel();
}

void ItemListModel::setFindings(std::map<std::string, client::watchtower::FindingKind> newFindings)
{
    findings = std::move(newFindings);
    if (!items.empty()) {
        emit dataChanged(index(0), index(rowCount() - 1),
                         {FindingLabelRole, FindingSeverityRole, Qt::AccessibleTextRole});
    }
}

const client::VaultItem* ItemListModel::itemAt(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= items.size()) {
        return nullptr;
    }
    return items[static_cast<std::size_t>(row)];
}

int ItemListModel::rowOf(const std::string& id) const
{
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const client::VaultItem* item) { return item->id == id; });
    return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

int ItemListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(items.size());
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.parent().isValid()) {
        return {};
    }
    const client::VaultItem* item = itemAt(index.row());
    if (!item) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return client::displayLine(client::itemTitle(*item));
    case Qt::AccessibleTextRole: {
        QString text = client::itemTitle(*item);
        if (const QString subtitle = client::itemSubtitle(*item); !subtitle.isEmpty()) {
            text += QStringLiteral(", ") + subtitle;
        }
        if (const QString label = labelOf(findingOf(*item)); !label.isEmpty()) {
            text += QStringLiteral(", ") + label;
        }
        return text;
    }
    case IdRole:
        return QString::fromStdString(item->id);
    case SubtitleRole:
        return client::displayLine(client::itemSubtitle(*item));
    case FavoriteRole:
        return item->isFavorite;
    case AvatarKeyRole: {
        const std::string name = item->payload.name();
        return QString::fromStdString(name.empty() ? item->id : name);
    }
    case AvatarLetterRole:
        return avatarLetter(QString::fromStdString(item->payload.name()));
    case FindingLabelRole:
        return labelOf(findingOf(*item));
    case FindingSeverityRole:
        return severityOf(findingOf(*item));
    default:
        return {};
    }
}

const client::watchtower::FindingKind* ItemListModel::findingOf(const client::VaultItem& item) const
{
    const auto found = findings.find(item.id);
    return found == findings.end() ? nullptr : &found->second;
}

} // namespace qh::ui
