#pragma once

#include "client/access/api_error.h"

#include <QDialog>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace qh::client {
class AppController;
}

namespace qh::ui {

// Lists the vault's folders with their item counts and creates, renames and deletes them
// through the store. Deleting never deletes items: they move to "No folder" first.
class FoldersDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FoldersDialog(client::AppController& controller, QWidget* parent = nullptr);
    ~FoldersDialog() override;

    void refreshFolders();
    void refreshButtons();
    std::optional<std::string> currentFolderId() const;

private:
    void currentRowChanged();
    void create();
    void rename();
    // Shows why and returns true when another folder than `folderId` already reads as the typed name.
    bool refuseTakenName(const std::optional<std::string>& folderId);
    void askToDelete();
    void deleteCurrent();
    int itemsIn(const std::string& folderId) const;
    void showFailure(const client::ApiError& failure, const QString& fallback);

    client::AppController& controller;

    QLabel* error = nullptr;
    QListWidget* list = nullptr;
    QLineEdit* name = nullptr;
    QPushButton* createButton = nullptr;
    QPushButton* renameButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QWidget* confirmPanel = nullptr;
    QLabel* confirmText = nullptr;
    QPushButton* confirmDelete = nullptr;
};

} // namespace qh::ui
