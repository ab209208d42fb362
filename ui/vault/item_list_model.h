#pragma once

#include "client/security/watchtower_report.h"
#include "vault/vault_item.h"

#include <QAbstractListModel>

#include <map>
#include <string>
#include <vector>

namespace qh::ui {

// The vault's items in display order, one row each. The rows point into the store, which must
// outlive them until the next setItems.
class ItemListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        SubtitleRole = Qt::UserRole + 2,
        FavoriteRole = Qt::UserRole + 3,
        AvatarKeyRole = Qt::UserRole + 4,
        AvatarLetterRole = Qt::UserRole + 5,
        FindingLabelRole = Qt::UserRole + 7,
        FindingSeverityRole = Qt::UserRole + 8,
    };

    explicit ItemListModel(QObject* parent = nullptr);

    void setItems(std::vector<const client::VaultItem*> items);
    // Item id to the item's worst finding; items not named have none.
    void setFindings(std::map<std::string, client::watchtower::FindingKind> findings);

    const client::VaultItem* itemAt(int row) const;
    int rowOf(const std::string& id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    const client::watchtower::FindingKind* findingOf(const client::VaultItem& item) const;

    std::vector<const client::VaultItem*> items;
    std::map<std::string, client::watchtower::FindingKind> findings;
};

} // namespace qh::ui
