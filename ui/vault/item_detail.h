#pragma once

#include "client/access/api_error.h"
#include "ui/vault/field_card.h"
#include "ui/window/widget_helpers.h"
#include "vault/vault_item.h"

#include <QByteArray>
#include <QScrollArea>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QTimer;
class QUrl;
class QVBoxLayout;

namespace qh::client {
class AppController;
}

namespace qh::ui {

// The right-hand column of the vault page: the selected item as a stack of field cards, its
// one-time code and review findings, and the favourite, edit and delete actions.
class ItemDetail : public QScrollArea
{
    Q_OBJECT

public:
    using CopyFunction = FieldCard::CopyFunction;
    using UrlOpener = std::function<bool(const QUrl&)>; // false: no browser could be started

    ItemDetail(client::AppController& controller, CopyFunction copy, QWidget* parent = nullptr);
    ~ItemDetail() override;

    // item null: the empty state, saying the item is gone when missing. The cards are rebuilt
    // only when what they show changed, so a background sync leaves revealed values alone.
    void showItem(const client::VaultItem* item, bool missing);
    void refreshActions();
    void refreshFindings();

    // Tests bring their own time and keep the desktop's browser out of it.
    void setClock(Clock clock);
    void setUrlOpener(UrlOpener opener);

signals:
    void editRequested(const QString& itemId);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void buildCards(const client::VaultItem& item);
    void addCard(const QString& name, const QString& value, FieldOptions options = {});
    void addCodeCard(const std::string& secret);
    void tickCode();
    void removeCards();
    void refreshMeta();
    void toggleFavorite();
    void deleteShown();
    void showFailure(const client::ApiError& error, const QString& fallback);

    client::AppController& controller;
    CopyFunction copy;
    Clock clock = systemClock;
    UrlOpener openUrl;
    std::string shownId;
    QByteArray fingerprint;
    std::string deletedHere; // the item this detail asked the store to delete

    std::string codeSecret; // the item's "totp" text while its code card is shown
    QLabel* codeLabel = nullptr;
    QLabel* remainingLabel = nullptr;
    QTimer* codeTimer = nullptr;

    QLabel* title = nullptr;
    QPushButton* favorite = nullptr;
    QPushButton* edit = nullptr;
    QPushButton* remove = nullptr;
    QLabel* typeLine = nullptr;
    QLabel* error = nullptr;
    QLabel* findings = nullptr;
    QWidget* confirmRow = nullptr;
    QPushButton* confirmDelete = nullptr;
    QPushButton* keep = nullptr;
    QVBoxLayout* cardColumn = nullptr;
    QLabel* meta = nullptr;
    QLabel* empty = nullptr;
};

} // namespace qh::ui
