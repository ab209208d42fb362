#pragma once

#include "vault/vault_item.h"

#include <QScrollArea>

#include <functional>
#include <string>

class QLabel;

namespace qh::client {
class AppController;
}

namespace qh::ui {

// The right-hand column of the vault page: the selected item, or what stands in for it.
class ItemDetail : public QScrollArea
{
    Q_OBJECT

public:
    using CopyFunction = std::function<void(const QString& label, const QString& value, bool secret)>;

    ItemDetail(client::AppController& controller, CopyFunction copy, QWidget* parent = nullptr);

    // item null: the empty state, saying the item is gone when missing.
    void showItem(const client::VaultItem* item, bool missing);
    void refreshActions();
    void refreshFindings();

signals:
    void editRequested(const QString& itemId);

private:
    client::AppController& controller;
    CopyFunction copy;
    std::string shownId;
    QLabel* title = nullptr;
    QLabel* typeLine = nullptr;
    QLabel* empty = nullptr;
};

} // namespace qh::ui
