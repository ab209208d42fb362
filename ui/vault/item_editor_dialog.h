#pragma once

#include "client/access/api_error.h"
#include "client/sync/draft_keeper.h"
#include "ui/vault/generator_dialog.h"
#include "vault/field_spec.h"
#include "vault/item_form.h"
#include "vault/vault_item.h"

#include <QDialog>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace qh::client {
class AppController;
}

namespace qh::ui {

// Creates an item or edits one, saving through the store with the version the edit started
// from. A change made on another device meanwhile is never overwritten unasked: the user
// loads it, saves over it, or, when it was deleted, saves the form as a new item.
class ItemEditorDialog : public QDialog
{
    Q_OBJECT

public:
    // The longest value a single-line field takes; a stored longer one raises its field's limit
    // rather than being cut.
    static constexpr int fieldLimit = 100000;

    // itemId absent: a new item of `type`, in `folderId` when given. With a generator host the
    // password field offers "Generate".
    ItemEditorDialog(client::AppController& controller, std::optional<std::string> itemId, vault::ItemType type,
                     std::optional<std::string> folderId, QWidget* parent = nullptr,
                     std::optional<GeneratorDialog::Host> generator = std::nullopt);
    ~ItemEditorDialog() override;

    void save(std::optional<std::int32_t> expectedVersion, bool asNew);
    void keepMine();
    void loadTheirs();
    // Escape, Cancel and closing the window: asks once before unsaved changes are dropped.
    void reject() override;
    // The unsaved form with the version it started from; nothing when there is nothing to lose.
    std::optional<client::DraftKeeper::Draft> draft() const;
    // Continues from a draft kept while the vault was locked, and says so.
    void restore(const client::DraftKeeper::Draft& draft);

signals:
    void saved(const QString& itemId);

private:
    struct CustomRow
    {
        QFrame* frame = nullptr;
        QLineEdit* name = nullptr;
        QLineEdit* value = nullptr;
        QCheckBox* hidden = nullptr;
    };

    struct Filled
    {
        QString stored; // the value as the item holds it
        QString shown;  // what the editor gave back right after taking it
    };

    void setEditorText(QWidget* editor, const QString& text);
    QString editorText(const QWidget* editor) const;
    void buildFields(QVBoxLayout* area, vault::ItemType type);
    void addCustomRow(const vault::CustomField& field);
    void removeCustomRow(QFrame* frame);
    void fill(const client::ItemForm& form);
    client::ItemForm readForm() const;
    bool unchanged() const;
    bool sameAsBaseline(const client::ItemForm& form) const;
    bool refuseExpiry(const client::ItemForm& form);
    void refreshExpiryProblem();
    void refreshEmailHint();
    std::optional<QString> problemWith(const client::ItemForm& form) const;
    QString brokenField() const;
    void refreshCardHints();
    void setBusy(bool busy);
    void showChangedConflict();
    void showDeletedConflict();
    void hideConflict();
    void finishSave(client::Result<client::VaultItem> result, bool updating);
    void fetchLatest(void (ItemEditorDialog::*then)(const client::VaultItem&));
    void keepMineWith(const client::VaultItem& latest);
    void loadTheirsWith(const client::VaultItem& latest);
    void showFailure(const client::ApiError& error, const QString& fallback);

    client::AppController& controller;
    std::optional<GeneratorDialog::Host> generator;
    std::optional<std::string> itemId;
    bool isNew = true;
    vault::ItemType formType = vault::ItemType::Login;
    bool editable = false;
    std::optional<client::VaultItem> base;
    vault::ItemPayload extra;
    std::optional<client::ItemForm> baseline;
    std::vector<vault::FieldSpec> fields;
    std::map<std::string, QWidget*> editors;
    std::vector<CustomRow> customRows;
    std::map<const QWidget*, Filled> filled;

    QLabel* block = nullptr;
    QLabel* error = nullptr;
    QLabel* kept = nullptr;
    QWidget* conflictRow = nullptr;
    QLabel* conflictText = nullptr;
    QPushButton* loadTheirsButton = nullptr;
    QPushButton* keepMineButton = nullptr;
    QPushButton* saveAsNewButton = nullptr;
    QPushButton* discardDeletedButton = nullptr;
    QLineEdit* name = nullptr;
    QVBoxLayout* customColumn = nullptr;
    QLabel* cardHints = nullptr;
    QLabel* expiryProblem = nullptr;
    QLabel* emailHint = nullptr;
    QComboBox* folder = nullptr;
    QCheckBox* favorite = nullptr;
    QWidget* discardRow = nullptr;
    QPushButton* keepEditing = nullptr;
    QPushButton* saveButton = nullptr;
};

} // namespace qh::ui
