#include "ui/vault/folders_dialog.h"

#include "client/access/error_messages.h"
#include "client/core/app_controller.h"
#include "ui/vault/folder_names.h"
#include "ui/window/notice_label.h"
#include "ui/window/widget_helpers.h"
#include "vault/item_display.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace qh::ui {

namespace {

constexpr int idRole = Qt::UserRole;
constexpr int nameRole = Qt::UserRole + 1;

QString countText(int count)
{
    return QObject::tr("%1 %2").arg(count).arg(count == 1 ? QObject::tr("item") : QObject::tr("items"));
}

} // namespace

FoldersDialog::FoldersDialog(client::AppController& appController, QWidget* parent)
    : QDialog(parent)
    , controller(appController)
{
    setObjectName(QStringLiteral("foldersDialog"));
    setWindowTitle(tr("Folders"));
    setMinimumSize(440, 460);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(8);

    auto* block = new NoticeLabel(QStringLiteral("foldersBlock"), this);
    error = new NoticeLabel(QStringLiteral("foldersError"), this);
    column->addWidget(block);
    column->addWidget(error);

    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("foldersList"));
    list->setAccessibleName(tr("Folders"));
    column->addWidget(list, 1);

    column->addWidget(makeLabel(tr("Name"), QStringLiteral("fieldLabel"), this));
    name = makeField(QStringLiteral("folderName"), this);
    name->setAccessibleName(tr("Folder name"));
    column->addWidget(name);

    auto* actions = new QHBoxLayout;
    createButton = makeSecondaryButton(tr("Create"), QStringLiteral("folderCreate"), this);
    renameButton = makeSecondaryButton(tr("Rename"), QStringLiteral("folderRename"), this);
    deleteButton = makeSecondaryButton(tr("Delete"), QStringLiteral("folderDelete"), this);
    actions->addWidget(createButton);
    actions->addWidget(renameButton);
    actions->addWidget(deleteButton);
    column->addLayout(actions);

    confirmPanel = new QWidget(this);
    confirmPanel->setObjectName(QStringLiteral("folderConfirm"));
    auto* confirm = new QVBoxLayout(confirmPanel);
    confirm->setContentsMargins(0, 4, 0, 0);
    confirmText = makeLabel(QString(), QStringLiteral("subtitle"), confirmPanel, true);
    confirmText->setObjectName(QStringLiteral("folderConfirmText"));
    confirmText->setAlignment(Qt::AlignLeft);
    // Folder names come from the vault: never render them as markup.
    confirmText->setTextFormat(Qt::PlainText);
    confirm->addWidget(confirmText);
    auto* confirmButtons = new QHBoxLayout;
    confirmDelete = makeSecondaryButton(tr("Delete folder"), QStringLiteral("folderConfirmDelete"), confirmPanel);
    auto* keep = makeQuietButton(tr("Keep it"), QStringLiteral("folderConfirmCancel"), confirmPanel);
    confirmButtons->addWidget(confirmDelete);
    confirmButtons->addWidget(keep);
    confirmButtons->addStretch(1);
    confirm->addLayout(confirmButtons);
    confirmPanel->hide();
    column->addWidget(confirmPanel);

    auto* close = makeQuietButton(tr("Close"), QStringLiteral("foldersClose"), this);
    column->addWidget(close, 0, Qt::AlignRight);

    // Read once: a reason arising later still disables the buttons at their next refresh.
    if (const QString reason = controller.readOnlyReason(); !reason.isEmpty()) {
        showNotice(block, reason, NoticeLevel::Warning);
    }

    connect(close, &QPushButton::clicked, this, &FoldersDialog::accept);
    connect(&controller.store(), &client::VaultStore::changed, this, &FoldersDialog::refreshFolders);
    connect(list, &QListWidget::currentRowChanged, this, &FoldersDialog::currentRowChanged);
    // A click beside the rows unselects without moving the current row: the buttons follow what is highlighted.
    connect(list, &QListWidget::itemSelectionChanged, this, &FoldersDialog::refreshButtons);
    connect(name, &QLineEdit::textChanged, this, &FoldersDialog::refreshButtons);
    // Enter does what the field is for at the moment: naming a new folder, or the chosen one.
    connect(name, &QLineEdit::returnPressed, this, [this] {
        QPushButton* action = currentFolderId() ? renameButton : createButton;
        if (action->isEnabled()) {
            action->click();
        }
    });
    connect(createButton, &QPushButton::clicked, this, &FoldersDialog::create);
    connect(renameButton, &QPushButton::clicked, this, &FoldersDialog::rename);
    connect(deleteButton, &QPushButton::clicked, this, &FoldersDialog::askToDelete);
    connect(confirmDelete, &QPushButton::clicked, this, &FoldersDialog::deleteCurrent);
    connect(keep, &QPushButton::clicked, confirmPanel, &QWidget::hide);

    refreshFolders();
    // The list would select its first folder on taking the focus; the dialog opens ready to name a new one.
    name->setFocus(Qt::OtherFocusReason);
}

FoldersDialog::~FoldersDialog() = default;

void FoldersDialog::refreshFolders()
{
    const std::optional<std::string> remembered = currentFolderId();
    // Rebuilding must not count as the user picking a row: that would overwrite the name being typed.
    const QSignalBlocker blocker(list);
    list->clear();
    for (const client::Folder* folder : foldersByName(controller.store().folders())) {
        auto* row = new QListWidgetItem(
            tr("%1  (%2)").arg(client::displayLine(folder->name), countText(itemsIn(folder->id))), list);
        row->setData(idRole, QString::fromStdString(folder->id));
        row->setData(nameRole, folder->name);
        if (remembered && *remembered == folder->id) {
            list->setCurrentItem(row);
        }
    }
    refreshButtons();
}

void FoldersDialog::refreshButtons()
{
    const bool blocked = !controller.readOnlyReason().isEmpty();
    const bool named = !name->text().trimmed().isEmpty();
    const bool selected = currentFolderId().has_value();
    createButton->setEnabled(!blocked && named);
    renameButton->setEnabled(!blocked && named && selected);
    deleteButton->setEnabled(!blocked && selected);
}

std::optional<std::string> FoldersDialog::currentFolderId() const
{
    const QListWidgetItem* row = list->currentItem();
    if (row == nullptr || !row->isSelected()) {
        return std::nullopt;
    }
    return row->data(idRole).toString().toStdString();
}

void FoldersDialog::currentRowChanged()
{
    confirmPanel->hide();
    const QListWidgetItem* row = list->currentItem();
    name->setText(row != nullptr ? row->data(nameRole).toString() : QString());
    refreshButtons();
}

void FoldersDialog::create()
{
    clearNotice(error);
    if (refuseTakenName(std::nullopt)) {
        return;
    }
    createButton->setEnabled(false);
    controller.store().createFolder(name->text().trimmed(),
                                    whileAlive(this, [this](client::Result<client::Folder> result) {
                                        if (result) {
                                            name->clear();
                                            // Ready for the next name; Create lost the keyboard when it was disabled.
                                            name->setFocus(Qt::OtherFocusReason);
                                        } else {
                                            showFailure(result.error(), tr("Couldn't save the folder."));
                                        }
                                        refreshButtons();
                                    }));
}

void FoldersDialog::rename()
{
    const std::optional<std::string> folderId = currentFolderId();
    if (!folderId) {
        return;
    }
    clearNotice(error);
    if (refuseTakenName(folderId)) {
        return;
    }
    renameButton->setEnabled(false);
    controller.store().renameFolder(*folderId, name->text().trimmed(),
                                    whileAlive(this, [this](client::Result<client::Folder> result) {
                                        if (!result) {
                                            showFailure(result.error(), tr("Couldn't save the folder."));
                                        }
                                        refreshButtons();
                                    }));
}

// Folder names are encrypted, so the server cannot tell two alike: the dialog refuses them.
bool FoldersDialog::refuseTakenName(const std::optional<std::string>& folderId)
{
    const client::Folder* taken = folderNamed(controller.store().folders(), name->text(), folderId);
    if (taken == nullptr) {
        return false;
    }
    showNotice(error,
               tr("There's already a folder named “%1”. Choose another name.").arg(client::displayLine(taken->name)),
               NoticeLevel::Error);
    name->setFocus(Qt::OtherFocusReason);
    name->selectAll();
    return true;
}

void FoldersDialog::askToDelete()
{
    if (!currentFolderId()) {
        return;
    }
    const QListWidgetItem* row = list->currentItem();
    const QString folderName = client::displayLine(row->data(nameRole).toString());
    const int count = itemsIn(row->data(idRole).toString().toStdString());
    confirmText->setText(count == 0 ? tr("Delete “%1”? The folder is empty.").arg(folderName)
                                    : tr("Delete “%1”? Its %2 will move to “No folder”. No items are deleted.")
                                          .arg(folderName, countText(count)));
    confirmPanel->show();
}

void FoldersDialog::deleteCurrent()
{
    const std::optional<std::string> folderId = currentFolderId();
    if (!folderId) {
        return;
    }
    clearNotice(error);
    confirmDelete->setEnabled(false);
    const QString deletedName = list->currentItem()->data(nameRole).toString();
    controller.store().deleteFolder(*folderId,
                                    whileAlive(this, [this, deletedName](std::optional<client::ApiError> failure) {
                                        confirmDelete->setEnabled(true);
                                        confirmPanel->hide();
                                        if (failure) {
                                            showFailure(*failure, tr("Couldn't delete the folder."));
                                        } else if (name->text() == deletedName) {
                                            // The name belonged to the folder just deleted: the field is free for a new
                                            // one.
                                            name->clear();
                                        }
                                    }));
}

int FoldersDialog::itemsIn(const std::string& folderId) const
{
    const auto& items = controller.store().items();
    return int(std::count_if(items.begin(), items.end(),
                             [&](const client::VaultItem& item) { return item.folderId == folderId; }));
}

void FoldersDialog::showFailure(const client::ApiError& failure, const QString& fallback)
{
    showNotice(error,
               failure.network ? failure.message : client::errorMessageFor(failure.status, failure.body, fallback),
               NoticeLevel::Error);
}

} // namespace qh::ui
