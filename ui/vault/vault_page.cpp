#include "ui/vault/vault_page.h"

#include "client/core/app_controller.h"
#include "bridge-common/qt_wipe.h"
#include "client/security/strength.h"
#include "client/security/watchtower_scan.h"
#include "import/bitwarden/bitwarden_export.h"
#include "ui/dialogs/import_dialog.h"
#include "ui/shell/secret_clipboard.h"
#include "ui/vault/folder_names.h"
#include "ui/vault/folders_dialog.h"
#include "ui/vault/generator_dialog.h"
#include "ui/vault/item_detail.h"
#include "ui/vault/item_editor_dialog.h"
#include "ui/vault/item_list_model.h"
#include "ui/vault/item_row_delegate.h"
#include "ui/vault/watchtower_page.h"
#include "ui/window/elided_label.h"
#include "ui/window/notice_label.h"
#include "ui/window/widget_helpers.h"
#include "vault/item_display.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <tuple>

namespace qh::ui {

namespace {

// Entry kinds of the filter list.
enum FilterKind : int { CategoryEntry = 0, NoFolderEntry = 2, FolderEntry = 3, HeadingEntry = 4, WatchtowerEntry = 5 };

constexpr int entryValueRole = Qt::UserRole + 1;
constexpr int entryKindRole = Qt::UserRole + 6;
constexpr int entryKeyRole = Qt::UserRole;
constexpr int toastMs = 2500;

const auto importParseName = QStringLiteral("importParse");

// What the pool's parse of an export hands back: the data, or the sentence saying why not.
struct ParsedExport
{
    std::optional<client::ImportData> data;
    QString problem;
};

// The import window doesn't block the page, so another file can be chosen while one uploads.
bool refuseWhileImporting(QObject* page, QLabel* problem)
{
    for (ImportDialog* open : page->findChildren<ImportDialog*>()) {
        if (open->isRunning()) {
            showNotice(problem, VaultPage::tr("Wait for the import under way to end, or stop it, before importing "
                                              "another file."),
                       NoticeLevel::Warning);
            bringToFront(open);
            return true;
        }
    }
    return false;
}

// Forgets a parse under way: its result is dropped when it arrives.
void dropImportParse(QObject* page)
{
    qDeleteAll(page->findChildren<QObject*>(importParseName, Qt::FindDirectChildrenOnly));
}

QListWidgetItem* addEntry(QListWidget* list, const QString& text, int kind, const QVariant& value, const QString& key)
{
    auto* entry = new QListWidgetItem(text, list);
    entry->setData(entryKindRole, kind);
    if (value.isValid()) {
        entry->setData(entryValueRole, value);
    }
    entry->setData(Qt::AccessibleTextRole, text);
    entry->setData(entryKeyRole, key);
    return entry;
}

// Keys that act only while `widget` has the focus.
QShortcut* widgetShortcut(const QKeySequence& keys, QWidget* widget)
{
    auto* shortcut = new QShortcut(keys, widget);
    shortcut->setContext(Qt::WidgetShortcut);
    return shortcut;
}

} // namespace

VaultPage::VaultPage(client::AppController& appController, SecretClipboard& secretClipboard, QWidget* parent)
    : QWidget(parent)
    , controller(appController)
    , clipboard(secretClipboard)
{
    setObjectName(QStringLiteral("vaultPage"));
    strength = new client::Strength(this);
    model = new ItemListModel(this);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(1);
    splitter->setChildrenCollapsible(false);
    outer->addWidget(splitter);

    splitter->addWidget(buildSidebar());
    area = new QStackedWidget(splitter);
    splitter->addWidget(area);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({210, 890});

    listAndDetail = new QSplitter(Qt::Horizontal, area);
    listAndDetail->setObjectName(QStringLiteral("vaultListAndDetail"));
    listAndDetail->setHandleWidth(1);
    listAndDetail->setChildrenCollapsible(false);
    listAndDetail->addWidget(buildListColumn());
    detail = new ItemDetail(
        controller,
        [this](const QString& label, const QString& value, bool secret) {
            if (value.isEmpty()) {
                return;
            }
            copy(label, value, secret);
            if (selectedId) {
                controller.store().touch(*selectedId);
            }
        },
        listAndDetail);
    detail->setMinimumWidth(340);
    connect(detail, &ItemDetail::editRequested, this,
            [this](const QString& itemId) { openEditor(itemId.toStdString(), vault::ItemType::Login); });
    listAndDetail->addWidget(detail);
    listAndDetail->setStretchFactor(0, 0);
    listAndDetail->setStretchFactor(1, 1);
    listAndDetail->setSizes({330, 560});
    area->addWidget(listAndDetail);
    watchtowerPage = new WatchtowerPage(controller, area);
    area->addWidget(watchtowerPage);

    toastTimer = new QTimer(this);
    toastTimer->setSingleShot(true);
    toastTimer->setInterval(toastMs);
    connect(toastTimer, &QTimer::timeout, toast, &QLabel::hide);

    const auto shortcut = [this](const QKeySequence& keys, auto handler) {
        auto* made = new QShortcut(keys, this);
        connect(made, &QShortcut::activated, this, [this, handler] {
            if (isVisible()) {
                handler();
            }
        });
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_L), [this] { controller.lock(QString()); });
    shortcut(QKeySequence::New, [this] {
        if (newItem->isEnabled() && newItem->isVisible()) {
            openEditor(std::nullopt, vault::ItemType::Login);
        }
    });
    shortcut(QKeySequence::Refresh, [this] { controller.store().refresh([] {}); });
    shortcut(QKeySequence::Find, [this] {
        if (watchtowerShown) {
            showWatchtower(false);
            rebuildFilters();
        }
        search->setFocus(Qt::ShortcutFocusReason);
        search->selectAll();
    });

    client::VaultStore& store = controller.store();
    connect(&store, &client::VaultStore::changed, this, [this] {
        // A sync in the background must not move what the user is looking at.
        const int scrolled = list->verticalScrollBar()->value();
        filter.update(controller.store().items());
        rebuildFilters();
        refreshList();
        list->verticalScrollBar()->setValue(scrolled);
        scanSoon();
    });
    connect(&store, &client::VaultStore::syncChanged, this, [this] {
        refreshBanners();
        scanSoon();
    });
    connect(&controller.watchtower(), &client::WatchtowerScan::reportChanged, this, &VaultPage::onReportChanged);
    connect(watchtowerPage, &WatchtowerPage::openItem, this, [this](const QString& itemId) {
        search->clear();
        query.category = ItemQuery::All;
        query.folderMode = ItemQuery::AnyFolder;
        query.folderId.clear();
        selectItem(itemId);
    });
    // The lock below closes the editor: what it held unsaved is sealed first, while the keys exist.
    connect(&controller, &client::AppController::locking, this, [this] {
        for (ItemEditorDialog* editor : findChildren<ItemEditorDialog*>()) {
            if (const auto draft = editor->draft()) {
                controller.drafts().keep(*draft);
            }
        }
    });
    connect(&controller, &client::AppController::phaseChanged, this, [this] {
        if (controller.state().phase != client::Phase::Unlocked) {
            // The detail lets go of the item's values now, not when the page is next entered.
            selectedId.reset();
            detail->showItem(nullptr, false);
            closeDialogs();
            generatorHistory.clear();
            strength->forget(); // its engine still holds the passwords the editor and generator rated
            dropImportParse(this);
            clearNotice(importProblem);
        }
    });
    filter.follow(store);
    filter.update(store.items());
}

VaultPage::~VaultPage() = default;

QWidget* VaultPage::buildSidebar()
{
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("vaultSidebar"));
    // No fixed minimum: the tool buttons' row needs more than 190 px, and a button narrower than
    // its text cuts the last letter off.
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(12, 16, 12, 12);
    layout->setSpacing(6);

    auto* brand = new QHBoxLayout;
    brand->setSpacing(8);
    brand->addWidget(makeBrandMark(26, sidebar));
    brand->addWidget(makeLabel(tr("Passwords"), QStringLiteral("brandName"), sidebar), 1);
    layout->addLayout(brand);
    layout->addSpacing(8);

    newItem = makePrimaryButton(tr("New item"), QStringLiteral("newItem"), sidebar);
    newItem->setToolTip(tr("New login (Ctrl+N)"));
    auto* menu = new QMenu(newItem);
    menu->setObjectName(QStringLiteral("newItemMenu"));
    for (const auto& [text, key, type] :
         {std::tuple{tr("Login"), "login", vault::ItemType::Login}, std::tuple{tr("Card"), "card", vault::ItemType::Card},
          std::tuple{tr("Secure note"), "note", vault::ItemType::Note},
          std::tuple{tr("Identity"), "identity", vault::ItemType::Identity}}) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QStringLiteral("new:") + QLatin1String(key));
        connect(action, &QAction::triggered, this, [this, type = type] { openEditor(std::nullopt, type); });
    }
    newItem->setMenu(menu);
    layout->addWidget(newItem);
    layout->addSpacing(6);

    filters = new QListWidget(sidebar);
    filters->setObjectName(QStringLiteral("vaultFilters"));
    filters->setFrameShape(QFrame::NoFrame);
    filters->setAccessibleName(tr("Filter the vault"));
    connect(filters, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) { onFilterChanged(current); });
    layout->addWidget(filters, 1);

    auto* tools = new QHBoxLayout;
    generatorButton = makeQuietButton(tr("Generator"), QStringLiteral("openGenerator"), sidebar);
    foldersButton = makeQuietButton(tr("Folders"), QStringLiteral("openFolders"), sidebar);
    importButton = makeQuietButton(tr("Import"), QStringLiteral("openImport"), sidebar);
    for (QPushButton* tool : {generatorButton, foldersButton, importButton}) {
        tools->addWidget(tool);
    }
    connect(importButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Choose a Bitwarden export"),
                                                          ImportDialog::startFolder(),
                                                          tr("Bitwarden export (*.json);;All files (*)"));
        if (!path.isEmpty()) {
            importFile(path);
        }
    });
    connect(generatorButton, &QPushButton::clicked, this, &VaultPage::openGenerator);
    connect(foldersButton, &QPushButton::clicked, this, [this] {
        auto* folders = new FoldersDialog(controller, this);
        folders->setAttribute(Qt::WA_DeleteOnClose);
        folders->setWindowModality(Qt::WindowModal);
        folders->show();
    });
    tools->addStretch(1);
    layout->addLayout(tools);

    account = new ElidedLabel(sidebar);
    account->setObjectName(QStringLiteral("vaultAccount"));
    account->setProperty("kind", QStringLiteral("hint"));
    account->setTextFormat(Qt::PlainText);
    account->setSizePolicy(QSizePolicy::Ignored, account->sizePolicy().verticalPolicy());
    layout->addWidget(account);

    auto* lock = makeSecondaryButton(tr("Lock"), QStringLiteral("lock"), sidebar);
    lock->setToolTip(tr("Lock (Ctrl+L)"));
    connect(lock, &QPushButton::clicked, this, [this] { controller.lock(QString()); });
    layout->addWidget(lock);

    settingsButton = makeQuietButton(tr("Settings"), QStringLiteral("openSettings"), sidebar);
    connect(settingsButton, &QPushButton::clicked, this, &VaultPage::settingsRequested);
    layout->addWidget(settingsButton, 0, Qt::AlignLeft);

    updateOffer = makeQuietButton(QString(), QStringLiteral("updateOffer"), sidebar);
    updateOffer->hide();
    connect(updateOffer, &QPushButton::clicked, this, &VaultPage::updateRequested);
    layout->addWidget(updateOffer, 0, Qt::AlignLeft);
    return sidebar;
}

QWidget* VaultPage::buildListColumn()
{
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("vaultList"));
    column->setMinimumWidth(280);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(10, 14, 10, 10);
    layout->setSpacing(8);

    search = makeField(QStringLiteral("vaultSearch"), column);
    search->setPlaceholderText(tr("Search (Ctrl+F)"));
    search->setClearButtonEnabled(true);
    search->setAccessibleName(tr("Search the vault"));
    connect(search, &QLineEdit::textChanged, this, [this](const QString& text) {
        query.search = text;
        refreshList();
        forgetHiddenSelection();
    });
    // The results are one key away: Down walks into the list, Enter opens the first match.
    connect(search, &QLineEdit::returnPressed, this, [this] { enterList(true); });
    connect(widgetShortcut(Qt::Key_Down, search), &QShortcut::activated, this, [this] { enterList(false); });
    connect(widgetShortcut(Qt::Key_Escape, search), &QShortcut::activated, search, &QLineEdit::clear);
    layout->addWidget(search);

    sort = new QComboBox(column);
    sort->setObjectName(QStringLiteral("vaultSort"));
    sort->addItem(tr("Sort by name"), ItemQuery::ByName);
    sort->addItem(tr("Recently used"), ItemQuery::RecentlyUsed);
    sort->addItem(tr("Recently updated"), ItemQuery::RecentlyUpdated);
    sort->setAccessibleName(tr("Sort the list"));
    connect(sort, &QComboBox::currentIndexChanged, this, [this] {
        query.sort = sort->currentData().toInt();
        refreshList();
    });
    layout->addWidget(sort);

    banner = new NoticeLabel(QStringLiteral("vaultBanner"), column);
    layout->addWidget(banner);
    retry = makeSecondaryButton(tr("Try again"), QStringLiteral("vaultRetry"), column);
    retry->hide();
    connect(retry, &QPushButton::clicked, this, [this] { controller.store().refresh([] {}); });
    layout->addWidget(retry, 0, Qt::AlignLeft);
    notice = new NoticeLabel(QStringLiteral("vaultNotice"), column);
    importProblem = new NoticeLabel(QStringLiteral("vaultImportProblem"), column);
    writeBlock = new NoticeLabel(QStringLiteral("vaultWriteBlock"), column);
    for (QLabel* label : {notice, importProblem, writeBlock}) {
        layout->addWidget(label);
    }

    list = new QListView(column);
    list->setObjectName(QStringLiteral("itemList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setUniformItemSizes(true);
    list->setMouseTracking(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setAccessibleName(tr("Items"));
    list->setModel(model);
    list->setItemDelegate(new ItemRowDelegate(list));
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // Tabbing into the list makes its first row current without selecting it: the row the
        // detail shows is the one highlighted.
        if (current.isValid() && !list->selectionModel()->isSelected(current)) {
            list->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
        }
        onCurrentRowChanged(current.row());
    });
    connect(list, &QListView::customContextMenuRequested, this, &VaultPage::showContextMenu);
    // The row menu from the keyboard opens beside the current row.
    for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        connect(widgetShortcut(keys, list), &QShortcut::activated, this, [this] {
            if (const QModelIndex current = list->currentIndex(); current.isValid()) {
                showContextMenu(list->visualRect(current).center());
            }
        });
    }
    layout->addWidget(list, 1);

    emptyLabel = makeLabel(QString(), QStringLiteral("subtitle"), column, true);
    emptyLabel->setObjectName(QStringLiteral("listEmpty"));
    emptyLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(emptyLabel);

    toast = makeLabel(QString(), QStringLiteral("hint"), column);
    toast->setObjectName(QStringLiteral("vaultToast"));
    toast->setAlignment(Qt::AlignCenter);
    toast->hide();
    layout->addWidget(toast);
    return column;
}

void VaultPage::enter()
{
    {
        const QSignalBlocker blockSearch(search);
        const QSignalBlocker blockSort(sort);
        search->clear();
    }
    query = ItemQuery{};
    // The order is a preference, kept for the run: a lock does not change how the user reads the list.
    query.sort = sort->currentData().toInt();
    selectedId.reset();
    showWatchtower(false);
    account->setFullText(controller.displayEmail());
    generatorHistory.clear();
    filter.update(controller.store().items());
    rebuildFilters();
    refreshList();
    refreshBanners();
    search->setFocus(Qt::OtherFocusReason);
    // An edit that a lock interrupted comes back as it was, once the store holds its item again.
    if (controller.drafts().holdsDraft()) {
        controller.store().refresh(whileAlive(this, [this] {
            if (controller.state().phase != client::Phase::Unlocked) {
                return;
            }
            if (const auto draft = controller.drafts().take()) {
                openEditor(draft->itemId, draft->form.type)->restore(*draft);
            }
        }));
    }
}

void VaultPage::rebuildFilters()
{
    const QSignalBlocker blocker(filters);
    filters->clear();
    const QStringList categories{tr("All items"), tr("Favorites"), tr("Logins"),
                                 tr("Cards"),     tr("Notes"),     tr("Identities")};
    const QStringList keys{"all", "favorites", "logins", "cards", "notes", "identities"};
    for (int i = 0; i < categories.size(); ++i) {
        addEntry(filters, categories[i], CategoryEntry, i, keys[i]);
    }
    QListWidgetItem* watchtower =
        addEntry(filters, flaggedItems > 0 ? tr("Watchtower · %1").arg(flaggedItems) : tr("Watchtower"),
                 WatchtowerEntry, {}, "watchtower");
    QListWidgetItem* noFolder = nullptr;
    std::vector<std::pair<QListWidgetItem*, std::string>> folderEntries;
    const auto& folders = controller.store().folders();
    if (!folders.empty()) {
        QListWidgetItem* heading = addEntry(filters, tr("FOLDERS"), HeadingEntry, {}, QString());
        heading->setFlags(Qt::NoItemFlags);
        noFolder = addEntry(filters, tr("No folder"), NoFolderEntry, {}, "none");
        for (const client::Folder* folder : foldersByName(folders)) {
            folderEntries.emplace_back(addEntry(filters, client::displayLine(folder->name), FolderEntry,
                                                QString::fromStdString(folder->id), folder->name),
                                       folder->id);
        }
    }

    QListWidgetItem* current = nullptr;
    if (watchtowerShown) {
        current = watchtower;
    } else if (query.folderMode == ItemQuery::AnyFolder) {
        current = filters->item(query.category);
    } else if (query.folderMode == ItemQuery::NoFolder) {
        current = noFolder;
    } else {
        for (const auto& [entry, id] : folderEntries) {
            if (id == query.folderId) {
                current = entry;
            }
        }
    }
    if (current == nullptr) {
        // The folder went away (deleted here or elsewhere): back to everything.
        query.category = ItemQuery::All;
        query.folderMode = ItemQuery::AnyFolder;
        query.folderId.clear();
        current = filters->item(0);
    }
    filters->setCurrentItem(current);
}

void VaultPage::onFilterChanged(QListWidgetItem* entry)
{
    if (entry == nullptr) {
        return;
    }
    const int kind = entry->data(entryKindRole).toInt();
    if (kind == HeadingEntry) {
        return;
    }
    showWatchtower(kind == WatchtowerEntry);
    switch (kind) {
    case CategoryEntry:
        query.category = entry->data(entryValueRole).toInt();
        query.folderMode = ItemQuery::AnyFolder;
        query.folderId.clear();
        break;
    case NoFolderEntry:
        query.category = ItemQuery::All;
        query.folderMode = ItemQuery::NoFolder;
        query.folderId.clear();
        break;
    case FolderEntry:
        query.category = ItemQuery::All;
        query.folderMode = ItemQuery::InFolder;
        query.folderId = entry->data(entryValueRole).toString().toStdString();
        break;
    default:
        return;
    }
    refreshList();
    forgetHiddenSelection();
}

void VaultPage::forgetHiddenSelection()
{
    if (selectedId && model->rowOf(*selectedId) < 0) {
        selectedId.reset();
        detail->showItem(nullptr, false);
    }
}

void VaultPage::enterList(bool openFirst)
{
    if (model->rowCount() == 0) {
        return;
    }
    QModelIndex row = list->currentIndex();
    if (openFirst || !row.isValid()) {
        row = model->index(0);
    }
    list->setCurrentIndex(row);
    list->scrollTo(row);
    list->setFocus(Qt::ShortcutFocusReason);
}

void VaultPage::showWatchtower(bool shown)
{
    watchtowerShown = shown;
    area->setCurrentWidget(shown ? static_cast<QWidget*>(watchtowerPage) : listAndDetail);
}

void VaultPage::refreshList()
{
    const std::vector<const client::VaultItem*> shown = filter.apply(query);
    model->setItems(shown);
    list->setVisible(!shown.empty());
    emptyLabel->setVisible(shown.empty());
    if (shown.empty()) {
        const bool filtered = !query.search.trimmed().isEmpty() || query.category != ItemQuery::All ||
                              query.folderMode != ItemQuery::AnyFolder;
        emptyLabel->setText(filtered ? tr("Nothing matches.")
                                     : tr("Nothing in your vault yet. Add your first item with New item."));
    }
    if (selectedId) {
        if (const int row = model->rowOf(*selectedId); row >= 0) {
            const QSignalBlocker blocker(list->selectionModel());
            list->setCurrentIndex(model->index(row));
        }
        const client::VaultItem* item = controller.store().find(*selectedId);
        detail->showItem(item, item == nullptr);
        if (item == nullptr) {
            selectedId.reset();
        }
    } else {
        detail->showItem(nullptr, false);
    }
}

void VaultPage::selectItem(const QString& itemId)
{
    showWatchtower(false);
    rebuildFilters();
    selectedId = itemId.toStdString();
    refreshList();
    if (const int row = model->rowOf(itemId.toStdString()); row >= 0) {
        const QModelIndex index = model->index(row);
        list->setCurrentIndex(index);
        list->scrollTo(index);
    }
}

void VaultPage::onCurrentRowChanged(int row)
{
    const client::VaultItem* shown = model->itemAt(row);
    if (shown == nullptr) {
        return;
    }
    selectedId = shown->id;
    clearNotice(importProblem);
    const client::VaultItem* item = controller.store().find(shown->id);
    detail->showItem(item, item == nullptr);
    if (item == nullptr) {
        selectedId.reset();
    }
}

void VaultPage::refreshBanners()
{
    const client::VaultStore& store = controller.store();
    const bool offline = controller.offline() || store.offline();
    if (offline) {
        QString text = tr("Offline: read-only.");
        if (const auto synced = controller.vaultAsOf()) {
            text += tr(" Showing your vault as of %1.")
                        .arg(QLocale().toString(synced->toLocalTime(), QLocale::ShortFormat));
        }
        showNotice(banner, text, NoticeLevel::Warning);
    } else if (!store.syncError().isEmpty()) {
        showNotice(banner, store.syncError(), NoticeLevel::Error);
    } else {
        clearNotice(banner);
    }
    retry->setVisible(offline || !store.syncError().isEmpty());
    retry->setEnabled(!store.syncing());

    if (const int unreadable = store.unreadableCount(); unreadable >= 1) {
        const QString count = unreadable == 1 ? tr("1 item") : tr("%1 items").arg(unreadable);
        showNotice(notice,
                   tr("%1 couldn't be read and %2 shown. Check on the web.")
                       .arg(count, unreadable == 1 ? tr("isn't") : tr("aren't")),
                   NoticeLevel::Warning);
    } else {
        clearNotice(notice);
    }

    const QString reason = controller.readOnlyReason();
    for (QPushButton* writer : {newItem, importButton, foldersButton}) {
        writer->setVisible(reason.isEmpty());
    }
    for (QPushButton* writer : {newItem, importButton}) {
        writer->setEnabled(reason.isEmpty());
    }
    setPlainToolTip(newItem, reason.isEmpty() ? tr("New login (Ctrl+N)") : reason);
    if (!offline && !reason.isEmpty()) {
        showNotice(writeBlock, reason, NoticeLevel::Warning);
    } else {
        clearNotice(writeBlock);
    }
    detail->refreshActions();
}

void VaultPage::importFile(const QString& path)
{
    clearNotice(importProblem);
    dropImportParse(this);
    if (refuseWhileImporting(this, importProblem)) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showNotice(importProblem, tr("Couldn't read that file: %1").arg(file.errorString()), NoticeLevel::Error);
        return;
    }
    // Exports of the largest vaults stay far below this; anything bigger is not one.
    if (file.size() > maxImportBytes) {
        showNotice(importProblem, tr("This file is too large to be a Bitwarden export."), NoticeLevel::Error);
        return;
    }
    auto bytes = std::make_shared<QByteArray>(file.readAll());
    file.close();
    // Parsed on the pool: a large file must not freeze the window. The marker object stands for
    // this parse; a newer file, a lock or the page's end deletes it and the result is dropped.
    auto* parse = new QObject(this);
    parse->setObjectName(importParseName);
    showNotice(importProblem, tr("Reading the export…"), NoticeLevel::Info);
    QThreadPool::globalInstance()->start([this, guard = QPointer<QObject>(parse), bytes] {
        auto parsed = std::make_shared<ParsedExport>();
        try {
            parsed->data = client::parseBitwardenExport(*bytes);
        } catch (const client::ImportError& error) {
            parsed->problem = QString::fromUtf8(error.what());
        } catch (const std::exception&) {
            parsed->problem = tr("This file isn't a Bitwarden JSON export.");
        }
        // The file holds every password in the clear.
        client::wipe(*bytes);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, guard, parsed] {
                if (!guard) {
                    return;
                }
                delete guard.data();
                if (!parsed->data) {
                    showNotice(importProblem, parsed->problem, NoticeLevel::Error);
                    return;
                }
                clearNotice(importProblem);
                if (refuseWhileImporting(this, importProblem)) {
                    return;
                }
                for (ImportDialog* earlier : findChildren<ImportDialog*>()) {
                    earlier->done(QDialog::Rejected); // finished: its outcome was read
                }
                auto* dialog = new ImportDialog(controller, std::move(*parsed->data), this);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                // Not modal: a run of thousands of items takes minutes, and the vault stays usable meanwhile.
                dialog->show();
            },
            Qt::QueuedConnection);
    });
}

void VaultPage::copy(const QString& label, const QString& value, bool secret)
{
    if (value.isEmpty()) {
        return;
    }
    clipboard.copy(value, secret);
    toast->setText(tr("%1 copied").arg(client::displayLine(label)));
    toast->show();
    toastTimer->start();
}

void VaultPage::copyAndMarkUsed(const std::string& itemId, const QString& label, const QString& value, bool secret)
{
    copy(label, value, secret);
    controller.store().touch(itemId);
}

void VaultPage::showContextMenu(const QPoint& position)
{
    const client::VaultItem* item = model->itemAt(list->indexAt(position).row());
    if (item == nullptr) {
        return;
    }
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("itemMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::string id = item->id;
    // The actions read the value when chosen: the menu holds no copy of a secret.
    const auto addCopy = [&](const QString& text, const QString& name, const QString& label, const char* key,
                             bool secret) {
        const auto read = [this, id, key] {
            const client::VaultItem* held = controller.store().find(id);
            const QString value = held ? QString::fromStdString(held->payload.string(key).value_or("")) : QString();
            return qstrcmp(key, "number") == 0 ? client::digitsOnly(value) : value;
        };
        if (read().isEmpty()) {
            return;
        }
        QAction* action = menu->addAction(text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this,
                [this, id, label, read, secret] { copyAndMarkUsed(id, label, read(), secret); });
    };
    if (item->type == std::int32_t(vault::ItemType::Login)) {
        addCopy(tr("Copy username"), QStringLiteral("copyUsername"), tr("Username"), "username", false);
        addCopy(tr("Copy password"), QStringLiteral("copyPassword"), tr("Password"), "password", true);
    } else if (item->type == std::int32_t(vault::ItemType::Card)) {
        addCopy(tr("Copy card number"), QStringLiteral("copyCardNumber"), tr("Card number"), "number", true);
    }
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(list->viewport()->mapToGlobal(position));
}

void VaultPage::onReportChanged()
{
    // A turn of its own, after the one that finished the review and updated the Watchtower page.
    QTimer::singleShot(0, this, [this] {
        const auto& report = controller.watchtower().report();
        std::map<std::string, client::watchtower::FindingKind> worst;
        if (report) {
            worst = report->worstKinds();
        }
        flaggedItems = worst.size();
        model->setFindings(std::move(worst));
        rebuildFilters();
        detail->refreshFindings();
    });
}

// A burst of store signals asks once, on the next turn of the event loop, so the list is
// rebuilt and painted before the review starts reading the items.
void VaultPage::scanSoon()
{
    if (scanQueued) {
        return;
    }
    scanQueued = true;
    QTimer::singleShot(0, this, [this] {
        scanQueued = false;
        controller.watchtower().scan(false);
    });
}

ItemEditorDialog* VaultPage::openEditor(const std::optional<std::string>& itemId, vault::ItemType type)
{
    std::optional<std::string> folderId;
    if (query.folderMode == ItemQuery::InFolder) {
        folderId = query.folderId;
    }
    auto* editor = new ItemEditorDialog(controller, itemId, type, folderId, this, generatorHost());
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &ItemEditorDialog::saved, this, &VaultPage::selectItem);
    editor->setWindowModality(Qt::WindowModal);
    editor->show();
    return editor;
}

GeneratorDialog::Host VaultPage::generatorHost()
{
    return GeneratorDialog::Host{strength, &generatorHistory,
                                 [this](const QString& label, const QString& value, bool secret) {
                                     copy(label, value, secret);
                                 }};
}

void VaultPage::openGenerator()
{
    auto* generator = new GeneratorDialog(generatorHost(), {}, this);
    generator->setAttribute(Qt::WA_DeleteOnClose);
    generator->setWindowModality(Qt::WindowModal);
    generator->show();
}

// Locking closes every dialog at once: done() rather than reject(), which may ask about unsaved changes.
void VaultPage::closeDialogs()
{
    for (QDialog* dialog : findChildren<QDialog*>()) {
        dialog->done(QDialog::Rejected);
    }
}

void VaultPage::showUpdateOffer(const QString& version)
{
    updateOffer->setText(version.isEmpty() ? QString() : tr("Update to %1").arg(version));
    updateOffer->setVisible(!version.isEmpty());
}

} // namespace qh::ui
