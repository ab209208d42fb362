/*
 * Creates or edits one vault item in a dialog. The constructor turns the stored item into an
 * ItemForm (a blank one for a new item), builds one editor per field spec of the item type, fills
 * the editors and reads them back as the baseline. Comparing readForm against that baseline
 * decides whether Cancel asks first and whether a draft survives a vault lock. Save validates the
 * form, then creates or updates the item through the store, against the version the edit started
 * from. A version mismatch or a deletion elsewhere opens a conflict row whose buttons fetch the
 * latest version to overwrite it or load it, save the edit as a new item, or discard it. The
 * filled map keeps text that a widget cannot hold, so untouched fields save exactly as they were
 * stored.
 */
#include "ui/vault/item_editor_dialog.h"

#include "client/access/error_messages.h"
#include "client/core/app_controller.h"
#include "client/items/totp.h"
#include "ui/vault/folder_names.h"
#include "ui/window/length_limit.h"
#include "ui/window/notice_label.h"
#include "ui/window/secret_field.h"
#include "ui/window/widget_helpers.h"
#include "vault/item_display.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace qh::ui {

namespace {

using vault::FieldKind;
using vault::ItemType;

// Gives the lower-case noun for the "New %1" window title; a value outside the four known types
// gives an empty string.
QString typeNameForTitle(ItemType type)
{
    switch (type) {
    case ItemType::Login:
        return QObject::tr("login");
    case ItemType::Card:
        return QObject::tr("card");
    case ItemType::Note:
        return QObject::tr("secure note");
    case ItemType::Identity:
        return QObject::tr("identity");
    }
    return {};
}

// Luhn: from the last digit backwards, every second digit is doubled (less 9 above 9).
bool passesChecksum(const QString& digits)
{
    // Expects digits only, so callers pass digitsOnly output. Example: "18" gives 8 plus 1 doubled
    // to 2, a sum of 10, which passes. "19" gives 9 + 2 = 11, which fails.
    int sum = 0;
    bool twice = false;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int digit = digits[i].digitValue();
        if (twice) {
            digit *= 2;
            if (digit > 9) {
                digit -= 9;
            }
        }
        sum += digit;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// What is wrong with a typed card expiry; empty when nothing is. Unfinished, only a month that
// cannot exist counts: "1" may still become "12/27".
QString expiryProblemOf(const QString& typed, bool finished)
{
    const QString text = typed.trimmed();
    qsizetype digits = 0;
    // Counts the leading ASCII digits only, so "04/27" gives 2 and "/27" gives 0.
    while (digits < text.size() && text[digits] >= QLatin1Char('0') && text[digits] <= QLatin1Char('9')) {
        ++digits;
    }
    // The month is the first two digits, or a single one that something already follows.
    const QString month = text.left(digits >= 2 ? 2 : (digits == 1 && text.size() > 1 ? 1 : 0));
    if (!month.isEmpty() && (month.toInt() < 1 || month.toInt() > 12)) {
        return QObject::tr("There's no month %1. Enter the expiry as MM/YY.").arg(month);
    }
    // The full form is one or two month digits, a slash with optional spaces around it, and a two-
    // or four-digit year: "4/27" and "04 / 2027" pass, while "0427" fails.
    static const QRegularExpression expiryForm(QStringLiteral("^[0-9]{1,2} */ *([0-9]{2}|[0-9]{4})$"));
    // The form is checked only when finished, that is on save, and an empty expiry always passes.
    if (finished && !text.isEmpty() && !expiryForm.match(text).hasMatch()) {
        return QObject::tr("Enter the expiry as MM/YY, for example 04/27.");
    }
    return {};
}

bool looksLikeEmail(const QString& text)
{
    static const QRegularExpression address(QStringLiteral("^[^\\s@]+@[^\\s@.]+(\\.[^\\s@.]+)+$"));
    return address.match(text).hasMatch();
}

// The plain text as typed. QPlainTextEdit::toPlainText would turn no-break spaces into spaces.
QString widgetText(const QWidget* editor)
{
    // Any editor that is not a QLineEdit is taken to be a QPlainTextEdit; buildFields and the name
    // and custom-row fields create no other kind.
    if (const auto* line = qobject_cast<const QLineEdit*>(editor)) {
        return line->text();
    }
    QString text = static_cast<const QPlainTextEdit*>(editor)->document()->toRawText();
    // toRawText keeps the paragraph separator between blocks, and it becomes "\n", so a two-line
    // note reads back as "line1\nline2".
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void setWidgetText(QWidget* editor, const QString& text)
{
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        // setText cuts at maxLength: a longer stored value gets a limit that holds all of it.
        if (const LengthLimit* limit = LengthLimit::of(line); limit && text.size() > limit->limit()) {
            LengthLimit::install(line, int(text.size()));
        }
        line->setText(text);
        // Putting the cursor at 0 shows the start of a value longer than the field.
        line->setCursorPosition(0);
        return;
    }
    static_cast<QPlainTextEdit*>(editor)->setPlainText(text);
}

} // namespace

ItemEditorDialog::ItemEditorDialog(client::AppController& appController, std::optional<std::string> editedId,
                                   vault::ItemType type, std::optional<std::string> folderId, QWidget* parent,
                                   std::optional<GeneratorDialog::Host> generatorHost)
    : QDialog(parent)
    , controller(appController)
    , generator(std::move(generatorHost))
    , itemId(std::move(editedId))
    , isNew(!itemId)
{
    setObjectName(QStringLiteral("itemEditor"));
    resize(560, 680);

    std::optional<client::ItemForm> form;
    // An item the store holds but ItemForm cannot represent leaves form empty, so the dialog opens
    // with "can't be edited" and Save disabled. An id the store lacks falls back to a blank form
    // of the given type; restore then treats that item as deleted elsewhere.
    if (itemId) {
        if (const client::VaultItem* found = controller.store().find(*itemId)) {
            base = *found;
            form = client::ItemForm::fromItem(*found);
        }
    }
    if (!base) {
        form = client::ItemForm::blank(type, folderId);
    }
    editable = form.has_value();
    if (form) {
        formType = form->type;
    }
    setWindowTitle(isNew ? tr("New %1").arg(typeNameForTitle(type)) : tr("Edit item"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 12);
    column->setSpacing(6);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // block explains why saving is off, error holds save and validation failures, and kept says
    // that a draft was restored.
    block = new NoticeLabel(QStringLiteral("editorBlock"), content);
    error = new NoticeLabel(QStringLiteral("editorError"), content);
    kept = new NoticeLabel(QStringLiteral("editorKept"), content);
    column->addWidget(block);
    column->addWidget(error);
    column->addWidget(kept);

    // One row serves both conflicts: showChangedConflict and showDeletedConflict choose which of
    // the four buttons are visible.
    conflictRow = new QWidget(content);
    conflictRow->setObjectName(QStringLiteral("conflictRow"));
    auto* conflict = new QVBoxLayout(conflictRow);
    conflict->setContentsMargins(0, 0, 0, 8);
    conflictText = makeLabel(QString(), QStringLiteral("subtitle"), conflictRow, true);
    conflictText->setObjectName(QStringLiteral("conflictText"));
    conflict->addWidget(conflictText);
    auto* conflictButtons = new QHBoxLayout;
    loadTheirsButton = makeSecondaryButton(tr("Load theirs"), QStringLiteral("loadTheirs"), conflictRow);
    keepMineButton = makeSecondaryButton(tr("Keep mine"), QStringLiteral("keepMine"), conflictRow);
    saveAsNewButton = makeSecondaryButton(tr("Save as new"), QStringLiteral("saveAsNew"), conflictRow);
    discardDeletedButton = makeSecondaryButton(tr("Discard"), QStringLiteral("discardDeleted"), conflictRow);
    for (QPushButton* button : {loadTheirsButton, keepMineButton, saveAsNewButton, discardDeletedButton}) {
        button->setMinimumHeight(36);
        conflictButtons->addWidget(button);
    }
    conflictButtons->addStretch(1);
    conflict->addLayout(conflictButtons);
    conflictRow->hide();
    column->addWidget(conflictRow);

    name = makeField(QStringLiteral("edit:name"), content, fieldLimit);
    name->setAccessibleName(tr("Name"));
    addLabelledInput(column, tr("Name"), name);
    // Typing in the name clears a previous error, such as the request to give the item a name.
    connect(name, &QLineEdit::textEdited, this, [this] { clearNotice(error); });

    auto* area = new QVBoxLayout;
    area->setContentsMargins(0, 6, 0, 0);
    area->setSpacing(6);
    column->addLayout(area);
    if (editable) {
        buildFields(area, formType);
    } else {
        showNotice(block, tr("This item can't be edited here."), NoticeLevel::Info);
    }

    folder = new QComboBox(content);
    folder->setObjectName(QStringLiteral("edit:folder"));
    folder->setAccessibleName(tr("Folder"));
    // "No folder" carries an empty id, which readForm turns into no folder id.
    folder->addItem(tr("No folder"), QString());
    for (const client::Folder* entry : foldersByName(controller.store().folders())) {
        folder->addItem(client::displayLine(entry->name), QString::fromStdString(entry->id));
    }
    column->addWidget(makeLabel(tr("Folder"), QStringLiteral("fieldLabel"), content));
    column->addWidget(folder);
    favorite = new QCheckBox(tr("Favorite"), content);
    favorite->setObjectName(QStringLiteral("edit:favorite"));
    column->addWidget(favorite);
    column->addStretch(1);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("editorFooter"));
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(24, 10, 24, 16);
    // Stays hidden until reject finds unsaved changes. While it is shown, a second Cancel closes
    // the dialog.
    discardRow = new QWidget(footer);
    auto* discard = new QHBoxLayout(discardRow);
    discard->setContentsMargins(0, 0, 0, 0);
    discard->addWidget(makeLabel(tr("Discard your changes?"), QStringLiteral("subtitle"), discardRow), 1);
    auto* discardChanges = makeSecondaryButton(tr("Discard"), QStringLiteral("discardChanges"), discardRow);
    keepEditing = makeSecondaryButton(tr("Keep editing"), QStringLiteral("keepEditing"), discardRow);
    for (QPushButton* button : {discardChanges, keepEditing}) {
        button->setMinimumHeight(36);
        discard->addWidget(button);
    }
    discardRow->hide();
    footerColumn->addWidget(discardRow);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = makeQuietButton(tr("Cancel"), QStringLiteral("editCancel"), footer);
    saveButton = makePrimaryButton(tr("Save"), QStringLiteral("editSave"), footer);
    saveButton->setMinimumWidth(120);
    // Enter in a single-line field saves, as in any dialog.
    saveButton->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(saveButton);
    footerColumn->addLayout(actions);
    outer->addWidget(footer);

    connect(saveButton, &QPushButton::clicked, this, [this] { save(std::nullopt, false); });
    // Cancel goes through the overridden reject, which may ask first. The two discard buttons call
    // QDialog::reject directly, so closing never asks twice.
    connect(cancel, &QPushButton::clicked, this, &ItemEditorDialog::reject);
    connect(discardChanges, &QPushButton::clicked, this, [this] { QDialog::reject(); });
    connect(discardDeletedButton, &QPushButton::clicked, this, [this] { QDialog::reject(); });
    connect(keepEditing, &QPushButton::clicked, this, [this] {
        discardRow->hide();
        name->setFocus(Qt::OtherFocusReason);
    });
    connect(keepMineButton, &QPushButton::clicked, this, &ItemEditorDialog::keepMine);
    connect(loadTheirsButton, &QPushButton::clicked, this, &ItemEditorDialog::loadTheirs);
    connect(saveAsNewButton, &QPushButton::clicked, this, [this] {
        hideConflict();
        // Save as new hides the conflict and creates a new item from the current form, leaving the
        // deleted id behind.
        save(std::nullopt, true);
    });

    if (form) {
        fill(*form);
        // The baseline is read back from the widgets instead of copied from form, so it holds what
        // readForm would return. For example, a folder id missing from the list becomes "No
        // folder" in both, and an untouched dialog counts as unchanged.
        baseline = readForm();
    } else {
        saveButton->setEnabled(false);
    }
    // In read-only mode the form is still filled and compared, so a draft can be kept, but saving
    // stays off.
    if (const QString reason = controller.readOnlyReason(); editable && !reason.isEmpty()) {
        showNotice(block, reason, NoticeLevel::Warning);
        saveButton->setEnabled(false);
    }
    name->setFocus(Qt::OtherFocusReason);
}

ItemEditorDialog::~ItemEditorDialog() = default;

// A text area keeps lines, not line endings: "\r\n" or a line separator come back as "\n". What
// the widget cannot hold is kept aside and saved as it was until the user changes that field.
void ItemEditorDialog::setEditorText(QWidget* editor, const QString& text)
{
    // Example: a stored "a\r\nb" shows as "a\nb". filled records both texts, so editorText returns
    // "a\r\nb" until the user changes the field.
    setWidgetText(editor, text);
    filled[editor] = {text, widgetText(editor)};
}

QString ItemEditorDialog::editorText(const QWidget* editor) const
{
    QString text = widgetText(editor);
    // The stored text is returned only while the widget still shows exactly what setEditorText put
    // there; after any edit, the widget's own text wins.
    if (const auto found = filled.find(editor); found != filled.end() && text == found->second.shown) {
        return found->second.stored;
    }
    return text;
}

void ItemEditorDialog::buildFields(QVBoxLayout* area, vault::ItemType type)
{
    // Field editors share the name field's parent, the scrolled content widget.
    QWidget* content = name->parentWidget();
    fields = vault::fieldsFor(type);
    for (const vault::FieldSpec& field : fields) {
        const QString objectName = QStringLiteral("edit:") + QString::fromStdString(field.key);
        QWidget* editor = nullptr;
        switch (field.kind) {
        case FieldKind::Secret: {
            auto* secret = new SecretField(objectName, content, fieldLimit);
            secret->lineEdit()->setAccessibleName(field.label);
            // The Generate button is added only for the "password" key, and only when a generator
            // host was given.
            if (field.key == "password" && generator) {
                auto* row = new QWidget(content);
                auto* rowLayout = new QHBoxLayout(row);
                rowLayout->setContentsMargins(0, 0, 0, 0);
                rowLayout->setSpacing(4);
                secret->setParent(row);
                rowLayout->addWidget(secret, 1);
                auto* generate = makeQuietButton(tr("Generate"), QStringLiteral("editGenerate"), row);
                generate->setAccessibleName(tr("Generate a password"));
                QLineEdit* password = secret->lineEdit();
                // "Use this" writes straight into the password line edit. The text then differs
                // from the filled entry, so the generated value is what gets saved.
                connect(generate, &QPushButton::clicked, this, [this, password] {
                    auto* dialog = new GeneratorDialog(
                        *generator, [password](const QString& value) { password->setText(value); }, this);
                    // Deleted when closed and modal only to this window, so each click opens a
                    // fresh generator.
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    dialog->setWindowModality(Qt::WindowModal);
                    dialog->show();
                });
                rowLayout->addWidget(generate);
                addLabelledInput(area, field.label, row);
            } else {
                addLabelledInput(area, field.label, secret);
            }
            // The inner line edit is stored as the editor, so widgetText and setWidgetText treat
            // secrets like any other line field.
            editor = secret->lineEdit();
            break;
        }
        case FieldKind::Multiline: {
            auto* text = new QPlainTextEdit(content);
            text->setObjectName(objectName);
            text->setProperty("kind", QStringLiteral("field"));
            text->setTabChangesFocus(true);
            // A note's text field is taller, since it is the note's main content.
            text->setFixedHeight(type == ItemType::Note ? 220 : 88);
            text->setAccessibleName(field.label);
            addLabelledInput(area, field.label, text);
            editor = text;
            break;
        }
        case FieldKind::Text:
        case FieldKind::Code:
        case FieldKind::CardNumber: {
            QLineEdit* line = makeField(objectName, content, fieldLimit);
            line->setAccessibleName(field.label);
            if (field.kind != FieldKind::Text) {
                line->setProperty("mono", true);
            }
            addLabelledInput(area, field.label, line);
            editor = line;
            // While typing, only impossible months are reported; the full form is checked on save
            // through refuseExpiry.
            if (field.key == "expiry") {
                expiryProblem = new NoticeLabel(QStringLiteral("expiryProblem"), content);
                area->addWidget(expiryProblem);
                connect(line, &QLineEdit::textChanged, this, &ItemEditorDialog::refreshExpiryProblem);
            } else if (field.key == "email") {
                // A hint, not a refusal: what the user keeps there is theirs to decide.
                emailHint =
                    makeLabel(tr("This doesn't look like an email address."), QStringLiteral("hint"), content, true);
                emailHint->setObjectName(QStringLiteral("emailHint"));
                emailHint->hide();
                area->addWidget(emailHint);
                // The hint first appears when editing finishes. While it is visible it follows
                // every change, so it disappears as soon as the address looks right, but it never
                // appears in the middle of typing.
                connect(line, &QLineEdit::editingFinished, this, &ItemEditorDialog::refreshEmailHint);
                connect(line, &QLineEdit::textChanged, this, [this] {
                    if (!emailHint->isHidden()) {
                        refreshEmailHint();
                    }
                });
            }
            if (field.kind == FieldKind::CardNumber) {
                cardHints = makeLabel(QString(), QStringLiteral("hint"), content, true);
                cardHints->setObjectName(QStringLiteral("cardHints"));
                cardHints->hide();
                area->addWidget(cardHints);
                connect(line, &QLineEdit::textChanged, this, &ItemEditorDialog::refreshCardHints);
            }
            break;
        }
        }
        // fill, readForm and brokenField find each editor through this map by its field key.
        editors[field.key] = editor;
    }
    // Only logins get custom fields. For other types customColumn stays null, which fill checks
    // before it adds rows.
    if (type == ItemType::Login) {
        area->addSpacing(6);
        area->addWidget(makeLabel(tr("Custom fields"), QStringLiteral("fieldLabel"), content));
        customColumn = new QVBoxLayout;
        customColumn->setSpacing(6);
        area->addLayout(customColumn);
        auto* add = makeQuietButton(tr("Add field"), QStringLiteral("addCustomField"), content);
        connect(add, &QPushButton::clicked, this, [this] {
            addCustomRow({});
            // A new, empty row takes focus so its name can be typed at once.
            customRows.back().name->setFocus(Qt::OtherFocusReason);
        });
        area->addWidget(add, 0, Qt::AlignLeft);
    }
}

void ItemEditorDialog::addCustomRow(const vault::CustomField& field)
{
    // The row count at creation is used only in the object names of the row's widgets.
    const int index = int(customRows.size());
    QWidget* content = name->parentWidget();
    CustomRow row;
    row.frame = new QFrame(content);
    row.frame->setProperty("kind", QStringLiteral("fieldCard"));
    auto* grid = new QGridLayout(row.frame);
    grid->setContentsMargins(10, 8, 10, 8);
    row.name = makeField(QStringLiteral("customName:%1").arg(index), row.frame, fieldLimit);
    row.name->setPlaceholderText(tr("Name"));
    row.name->setAccessibleName(tr("Field name"));
    auto* remove = makeQuietButton(tr("Remove"), QStringLiteral("customRemove:%1").arg(index), row.frame);
    row.value = makeField(QStringLiteral("customValue:%1").arg(index), row.frame, fieldLimit);
    row.value->setPlaceholderText(tr("Value"));
    row.value->setAccessibleName(tr("Field value"));
    row.hidden = new QCheckBox(tr("Hidden"), row.frame);
    row.hidden->setObjectName(QStringLiteral("customHidden:%1").arg(index));
    grid->addWidget(row.name, 0, 0);
    grid->addWidget(remove, 0, 1);
    grid->addWidget(row.value, 1, 0);
    grid->addWidget(row.hidden, 1, 1);

    // Filled through setEditorText, so stored custom values also keep text that a line edit cannot
    // hold.
    setEditorText(row.name, QString::fromStdString(field.name));
    setEditorText(row.value, QString::fromStdString(field.value));
    row.hidden->setChecked(field.hidden);
    // The value is masked while "Hidden" is checked, and it follows the box when the user toggles
    // it.
    row.value->setEchoMode(field.hidden ? QLineEdit::Password : QLineEdit::Normal);
    QLineEdit* value = row.value;
    connect(row.hidden, &QCheckBox::toggled, value,
            [value](bool hidden) { value->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal); });
    QFrame* frame = row.frame;
    connect(remove, &QPushButton::clicked, this, [this, frame] { removeCustomRow(frame); });
    customColumn->addWidget(row.frame);
    customRows.push_back(row);
}

void ItemEditorDialog::removeCustomRow(QFrame* frame)
{
    const auto found =
        std::find_if(customRows.begin(), customRows.end(), [frame](const CustomRow& row) { return row.frame == frame; });
    if (found == customRows.end()) {
        return;
    }
    // The row's widgets are erased from filled before the frame goes, so the map keeps no entries
    // for destroyed editors.
    filled.erase(found->name);
    filled.erase(found->value);
    customRows.erase(found);
    frame->hide();
    frame->deleteLater();
}

void ItemEditorDialog::fill(const client::ItemForm& form)
{
    // The whole stored payload is kept in extra, and readForm starts every form from it, so keys
    // that no editor shows are kept when the item is saved.
    extra = form.payload;
    setEditorText(name, form.name);
    for (const auto& [key, editor] : editors) {
        setEditorText(editor, form.value(key));
    }
    // Existing rows are removed first, because fill also runs again when a restored draft or the
    // latest version is loaded.
    while (!customRows.empty()) {
        removeCustomRow(customRows.back().frame);
    }
    if (form.type == ItemType::Login && customColumn != nullptr) {
        for (const vault::CustomField& field : form.customFields) {
            addCustomRow(field);
        }
    }
    folder->setCurrentIndex(0);
    if (form.folderId) {
        const int found = folder->findData(QString::fromStdString(*form.folderId), Qt::UserRole, Qt::MatchExactly);
        // findData gives -1 for a folder that is not in the list, and max turns that into index 0,
        // "No folder".
        folder->setCurrentIndex(std::max(found, 0));
    }
    favorite->setChecked(form.isFavorite);
    // The hints are recomputed after filling, since textChanged does not fire for every editor.
    // Each refresh does nothing when its field is absent.
    refreshCardHints();
    if (emailHint != nullptr) {
        refreshEmailHint();
    }
}

client::ItemForm ItemEditorDialog::readForm() const
{
    client::ItemForm form;
    form.type = formType;
    form.payload = extra;
    form.name = editorText(name);
    for (const auto& [key, editor] : editors) {
        form.values[key] = editorText(editor);
    }
    for (const CustomRow& row : customRows) {
        form.customFields.push_back(
            {editorText(row.name).toStdString(), editorText(row.value).toStdString(), row.hidden->isChecked()});
    }
    // An empty id, the "No folder" entry, leaves folderId unset.
    if (const QString id = folder->currentData().toString(); !id.isEmpty()) {
        form.folderId = id.toStdString();
    }
    form.isFavorite = favorite->isChecked();
    return form;
}

bool ItemEditorDialog::unchanged() const
{
    // A disabled Save with no conflict shown counts as unchanged: the item is not editable, the
    // vault is read-only or a save is running. reject then closes without asking; draft() compares
    // on its own instead.
    if (!saveButton->isEnabled() && conflictRow->isHidden()) {
        return true;
    }
    return sameAsBaseline(readForm());
}

bool ItemEditorDialog::sameAsBaseline(const client::ItemForm& form) const
{
    if (!baseline) {
        return true;
    }
    // Forms count as the same when they build the same payload JSON and have the same folder and
    // favourite flag.
    return form.toPayload().json() == baseline->toPayload().json() && form.folderId == baseline->folderId &&
           form.isFavorite == baseline->isFavorite;
}

// Read-only or busy, the form still counts: a lock must not lose what was typed meanwhile.
std::optional<client::DraftKeeper::Draft> ItemEditorDialog::draft() const
{
    if (!editable || !baseline) {
        return std::nullopt;
    }
    client::ItemForm form = readForm();
    // A shown conflict keeps a draft even when the form matches the baseline, so that conflict is
    // shown again after the vault is unlocked.
    if (sameAsBaseline(form) && conflictRow->isHidden()) {
        return std::nullopt;
    }
    // A new item has no id and no base version; an edit carries the version it started from.
    return client::DraftKeeper::Draft{itemId, base ? std::optional(base->version) : std::nullopt, std::move(form)};
}

void ItemEditorDialog::restore(const client::DraftKeeper::Draft& draft)
{
    // A draft of a different type than this dialog's form is ignored, because its keys would not
    // match the editors.
    if (!editable || draft.form.type != formType) {
        return;
    }
    fill(draft.form);
    // Saved against the version the edit started from, so a change made elsewhere meanwhile
    // still shows as a conflict instead of being overwritten.
    if (base && draft.baseVersion) {
        base->version = *draft.baseVersion;
    }
    showNotice(kept, tr("Your unsaved changes were kept while the vault was locked."), NoticeLevel::Info);
    // An edited id whose item the store no longer has, so the constructor found no base, is
    // offered only as save-as-new or discard.
    if (itemId && !base) {
        showDeletedConflict();
    }
}

std::optional<QString> ItemEditorDialog::problemWith(const client::ItemForm& form) const
{
    // Checks run in order and the first problem found is returned: name, then one-time code
    // secret, then custom field names, then broken characters.
    if (form.name.trimmed().isEmpty()) {
        return tr("Give the item a name.");
    }
    if (form.type == ItemType::Login) {
        const QString totp = form.value("totp").trimmed();
        if (!totp.isEmpty()) {
            const auto params = client::parseTotp(totp.toStdString());
            // The secret must parse, and its base32 key must decode to at least one byte.
            if (!params || client::base32Decode(params->secret).empty()) {
                return tr("That one-time code secret isn't valid. Paste the otpauth:// link or the base32 key.");
            }
        }
        for (const vault::CustomField& field : form.customFields) {
            // A custom row with neither name nor value passes. Only a value without a name is
            // refused.
            if (QString::fromStdString(field.name).trimmed().isEmpty() && !field.value.empty()) {
                return tr("Every custom field needs a name.");
            }
        }
    }
    if (const QString broken = brokenField(); !broken.isEmpty()) {
        return tr("%1 contains a broken character (half of an emoji or symbol). Delete it or type it again.")
            .arg(broken);
    }
    return std::nullopt;
}

// Half of a surrogate pair, pasted from elsewhere, has no UTF-8 form: saved, it would turn into
// a replacement character and the item would no longer read back as typed.
QString ItemEditorDialog::brokenField() const
{
    // isValidUtf16 fails on a lone surrogate. The check reads what would be saved, stored text
    // included.
    const auto broken = [this](const QWidget* editor) { return !QStringView(editorText(editor)).isValidUtf16(); };
    if (broken(name)) {
        return tr("Name");
    }
    for (const vault::FieldSpec& field : fields) {
        if (broken(editors.at(field.key))) {
            return field.label;
        }
    }
    for (const CustomRow& row : customRows) {
        if (broken(row.name) || broken(row.value)) {
            return tr("A custom field");
        }
    }
    return {};
}

void ItemEditorDialog::refreshCardHints()
{
    if (cardHints == nullptr) {
        return;
    }
    const QString number = editorText(editors.at("number"));
    QStringList hints;
    // The detected brand is shown only while the Brand field is empty.
    if (const auto brand = client::detectCardBrand(number);
        brand && editorText(editors.at("brand")).trimmed().isEmpty()) {
        QString shown = *brand;
        shown[0] = shown[0].toUpper();
        hints << tr("Saved as %1").arg(shown);
    }
    // Numbers with fewer than 12 digits are not checked, so a number still being typed is not
    // flagged as a typo.
    if (const QString digits = client::digitsOnly(number); digits.size() >= 12 && !passesChecksum(digits)) {
        hints << tr("This number fails the card checksum. Check for a typo.");
    }
    cardHints->setText(hints.join(QStringLiteral(" · ")));
    cardHints->setVisible(!hints.isEmpty());
}

void ItemEditorDialog::refreshExpiryProblem()
{
    // Checked in the unfinished mode on every change of the expiry field.
    showNotice(expiryProblem, expiryProblemOf(editorText(editors.at("expiry")), false), NoticeLevel::Error);
}

// Said by the field rather than at the top, as the card number's checksum is.
bool ItemEditorDialog::refuseExpiry(const client::ItemForm& form)
{
    // Item types without an expiry field never refuse.
    if (expiryProblem == nullptr) {
        return false;
    }
    const QString problem = expiryProblemOf(form.value("expiry"), true);
    if (problem.isEmpty()) {
        return false;
    }
    showNotice(expiryProblem, problem, NoticeLevel::Error);
    focusAtFault(static_cast<QLineEdit*>(editors.at("expiry")));
    return true;
}

void ItemEditorDialog::refreshEmailHint()
{
    const QString email = editorText(editors.at("email")).trimmed();
    emailHint->setVisible(!email.isEmpty() && !looksLikeEmail(email));
}

void ItemEditorDialog::save(std::optional<std::int32_t> expectedVersion, bool asNew)
{
    const client::ItemForm form = readForm();
    // General problems appear at the top; the expiry problem is reported next to its field, after
    // those checks pass.
    if (const auto problem = problemWith(form)) {
        showNotice(error, *problem, NoticeLevel::Error);
        return;
    }
    if (refuseExpiry(form)) {
        return;
    }
    // A plain Save of an existing item with no changes closes the dialog without a request. With
    // expectedVersion set, as after "Keep mine", the save is always sent.
    if (!isNew && base && !asNew && !expectedVersion && unchanged()) {
        accept();
        return;
    }
    clearNotice(error);
    setBusy(true);
    const vault::ItemPayload payload = form.toPayload();
    client::VaultStore& store = controller.store();
    // Updates only an item that was found, and only when not saving as new. A new item, a missing
    // item or "Save as new" creates one.
    const bool updating = !asNew && !isNew && base;
    auto done = whileAlive(
        this, [this, updating](client::Result<client::VaultItem> result) { finishSave(std::move(result), updating); });
    if (!updating) {
        store.createItem(payload, form.type, form.folderId, form.isFavorite, std::move(done));
    } else {
        // expectedVersion is the latest version, set by "Keep mine". Otherwise base->version is
        // used, which restore may have reset to the version stored in the draft.
        store.updateItem(*itemId, payload, expectedVersion.value_or(base->version), form.folderId, form.isFavorite,
                         std::move(done));
    }
}

void ItemEditorDialog::finishSave(client::Result<client::VaultItem> result, bool updating)
{
    setBusy(false);
    if (result) {
        emit saved(QString::fromStdString(result.value().id));
        accept();
        return;
    }
    const client::ApiError& failure = result.error();
    // Only a 409 whose "error", or else "code", member is "version_mismatch" opens the changed
    // conflict; any other 409 is shown as an ordinary failure.
    if (failure.status == 409) {
        auto code = client::stringMember(failure.body, "error");
        if (!code) {
            code = client::stringMember(failure.body, "code");
        }
        if (code == QStringLiteral("version_mismatch")) {
            showChangedConflict();
            return;
        }
    }
    // A 404 means deleted elsewhere only for an update; for a create it is an ordinary failure.
    if (failure.status == 404 && updating) {
        showDeletedConflict();
        return;
    }
    showFailure(failure, tr("Couldn't save the item."));
}

void ItemEditorDialog::setBusy(bool busy)
{
    // Busy also disables every conflict button, so no second request can start.
    saveButton->setEnabled(!busy);
    saveButton->setText(busy ? tr("Saving…") : tr("Save"));
    for (QPushButton* button : {loadTheirsButton, keepMineButton, saveAsNewButton, discardDeletedButton}) {
        button->setEnabled(!busy);
    }
}

void ItemEditorDialog::showChangedConflict()
{
    conflictText->setText(tr("This item was changed on another device after you started editing. Load that "
                             "version, or save yours over it?"));
    loadTheirsButton->show();
    keepMineButton->show();
    // Save is hidden while a conflict is shown, so the only ways on are the row's buttons or
    // Cancel.
    saveAsNewButton->hide();
    discardDeletedButton->hide();
    conflictRow->show();
    saveButton->hide();
    keepMineButton->setFocus(Qt::OtherFocusReason);
}

void ItemEditorDialog::showDeletedConflict()
{
    conflictText->setText(
        tr("This item was deleted on another device. Save your version as a new item, or discard it?"));
    loadTheirsButton->hide();
    keepMineButton->hide();
    // "Save as new" is offered only when the vault is writable; otherwise focus goes to Discard.
    saveAsNewButton->setVisible(controller.readOnlyReason().isEmpty());
    discardDeletedButton->show();
    conflictRow->show();
    saveButton->hide();
    (saveAsNewButton->isVisible() ? saveAsNewButton : discardDeletedButton)->setFocus(Qt::OtherFocusReason);
}

void ItemEditorDialog::hideConflict()
{
    conflictRow->hide();
    saveButton->show();
}

void ItemEditorDialog::keepMine()
{
    fetchLatest(&ItemEditorDialog::keepMineWith);
}

void ItemEditorDialog::loadTheirs()
{
    fetchLatest(&ItemEditorDialog::loadTheirsWith);
}

void ItemEditorDialog::fetchLatest(void (ItemEditorDialog::*then)(const client::VaultItem&))
{
    // A new item has no stored version to fetch.
    if (!itemId) {
        return;
    }
    setBusy(true);
    controller.store().latest(
        *itemId, whileAlive(this, [this, then](client::Result<std::optional<client::VaultItem>> result) {
            setBusy(false);
            if (!result) {
                showFailure(result.error(), tr("Couldn't load the latest version."));
                return;
            }
            // A successful answer with no item means the item was deleted meanwhile, so the
            // deleted conflict replaces the changed one.
            if (!result.value()) {
                showDeletedConflict();
                return;
            }
            (this->*then)(*result.value());
        }));
}

void ItemEditorDialog::keepMineWith(const client::VaultItem& latest)
{
    // base and extra come from the latest version, so payload keys that only it has are kept. The
    // save then sends latest.version as the expected version and overwrites that version.
    base = latest;
    extra = latest.payload;
    hideConflict();
    save(latest.version, false);
}

void ItemEditorDialog::loadTheirsWith(const client::VaultItem& latest)
{
    // The form and baseline are reset to the latest version, so it counts as unchanged. If
    // ItemForm cannot represent it, only base changes and the fields keep the user's text.
    base = latest;
    hideConflict();
    if (const auto form = client::ItemForm::fromItem(latest)) {
        fill(*form);
        baseline = readForm();
    }
}

void ItemEditorDialog::reject()
{
    // Asks only when the discard row is not already shown, when Save is enabled or a conflict is
    // shown, and when something changed. A second Cancel while the row is shown closes the dialog.
    if (discardRow->isHidden() && (saveButton->isEnabled() || !conflictRow->isHidden()) && !unchanged()) {
        discardRow->show();
        keepEditing->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::reject();
}

void ItemEditorDialog::showFailure(const client::ApiError& failure, const QString& fallback)
{
    // A network failure shows its own message. Any other failure goes through errorMessageFor with
    // its status and body, and the fallback text is passed along with them.
    showNotice(error, failure.network ? failure.message : client::errorMessageFor(failure.status, failure.body, fallback),
               NoticeLevel::Error);
}

} // namespace qh::ui
