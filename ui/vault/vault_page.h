#pragma once

#include "ui/vault/generator_dialog.h"
#include "ui/vault/item_filter.h"
#include "vault/item_type.h"

#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTimer;

namespace qh::client {
class AppController;
class Strength;
} // namespace qh::client

namespace qh::ui {

class ElidedLabel;
class ItemDetail;
class ItemEditorDialog;
class ItemListModel;
class SecretClipboard;
class WatchtowerPage;

// The open vault: the sidebar with filters and tools, the searchable item list and the
// selected item's detail; the security review can take the place of list and detail.
class VaultPage : public QWidget
{
    Q_OBJECT

public:
    VaultPage(client::AppController& controller, SecretClipboard& clipboard, QWidget* parent = nullptr);
    ~VaultPage() override;

    // Run when the page becomes current: forgets the last visit's filters, search and selection.
    void enter();
    void selectItem(const QString& itemId);
    // A new item of `type` without an id, else the editor of that item.
    ItemEditorDialog* openEditor(const std::optional<std::string>& itemId, vault::ItemType type);
    void openGenerator();
    void rebuildFilters();
    void refreshList();
    void refreshBanners();
    void copy(const QString& label, const QString& value, bool secret);
    // "Update to %1" while a newer version is on offer; hidden with an empty version.
    void showUpdateOffer(const QString& version);
    // Reads and parses a Bitwarden export, then offers it in the import dialog; problems with
    // the file show in the list column.
    void importFile(const QString& path);
    static constexpr qint64 maxImportBytes = 64LL * 1024 * 1024;

signals:
    void settingsRequested();
    void updateRequested();

private:
    QWidget* buildSidebar();
    QWidget* buildListColumn();
    void onFilterChanged(QListWidgetItem* entry);
    void onCurrentRowChanged(int row);
    // A search or filter that hides the selected item also clears the detail.
    void forgetHiddenSelection();
    // From the search field: focus the list at its current row, or at the first when asked or
    // when none is current.
    void enterList(bool openFirst);
    void showWatchtower(bool shown);
    void onReportChanged();
    void showContextMenu(const QPoint& position);
    void copyAndMarkUsed(const std::string& itemId, const QString& label, const QString& value, bool secret);
    void closeDialogs();
    GeneratorDialog::Host generatorHost();
    void scanSoon();

    client::AppController& controller;
    SecretClipboard& clipboard;
    ItemQuery query;
    std::optional<std::string> selectedId;
    bool watchtowerShown = false;
    std::size_t flaggedItems = 0; // of the current security report
    bool scanQueued = false;
    QStringList generatorHistory;
    client::Strength* strength = nullptr;
    ItemFilter filter;
    ItemListModel* model = nullptr;

    QListWidget* filters = nullptr;
    QPushButton* newItem = nullptr;
    QPushButton* generatorButton = nullptr;
    QPushButton* foldersButton = nullptr;
    QPushButton* importButton = nullptr;
    QPushButton* settingsButton = nullptr;
    QPushButton* updateOffer = nullptr;
    ElidedLabel* account = nullptr;
    QStackedWidget* area = nullptr;
    QSplitter* listAndDetail = nullptr;
    WatchtowerPage* watchtowerPage = nullptr;
    QLineEdit* search = nullptr;
    QComboBox* sort = nullptr;
    QLabel* banner = nullptr;
    QPushButton* retry = nullptr;
    QLabel* notice = nullptr;
    QLabel* importProblem = nullptr;
    QLabel* writeBlock = nullptr;
    QListView* list = nullptr;
    QLabel* emptyLabel = nullptr;
    QLabel* toast = nullptr;
    QTimer* toastTimer = nullptr;
    ItemDetail* detail = nullptr;
};

} // namespace qh::ui
