#pragma once

#include "ui/vault/item_filter.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;

namespace qh::client {
class AppController;
}

namespace qh::ui {

class SecretClipboard;

// The search box the global hotkey opens over any application: Enter copies the chosen login's
// password or card's number and closes it; other items open in the main window.
class QuickSearch : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxRows = 8;

    QuickSearch(client::AppController& controller, SecretClipboard& clipboard);

    void refreshResults();
    void activateCurrent();
    // Hides the box and forgets what was typed and found.
    void dismiss();
    QLineEdit* queryField() const { return query; }

signals:
    void openItem(const QString& itemId);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    client::AppController& controller;
    SecretClipboard& clipboard;
    // Kept across keystrokes like the vault list's, so that a large vault stays instant.
    ItemFilter filter;
    bool filterStale = true;
    QLineEdit* query = nullptr;
    QListWidget* results = nullptr;
    QLabel* hint = nullptr;
};

} // namespace qh::ui
