/*
 * Shows one vault item in a scrolling column: a header with the title, a type line and the
 * favourite, edit and delete buttons, then error and findings notices, an inline delete
 * confirmation, one field card per value and a line of times. showItem is the entry point. It
 * hashes what the cards would show, and it rebuilds the cards through removeCards and buildCards
 * only when the shown id or that hash changed; otherwise it refreshes just the meta line, the
 * buttons and the findings. A login whose one-time code secret yields a code gets a code card,
 * which a one-second timer updates until removeCards stops it. Starring and deleting go to the
 * store asynchronously, and a failure is reported in the error notice.
 */
#include "ui/vault/item_detail.h"

#include "client/access/error_messages.h"
#include "client/core/app_controller.h"
#include "client/items/totp.h"
#include "client/items/url_match.h"
#include "client/security/watchtower_scan.h"
#include "crypto/wipe.h"
#include "ui/window/notice_label.h"
#include "vault/item_display.h"
#include "vault/item_type.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMetaMethod>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace qh::ui {

namespace {

using vault::ItemType;

// Maps the stored type number to its label. A number outside the four known types gives
// "Unsupported", which matches the default branch of buildCards.
QString typeName(std::int32_t type)
{
    switch (type) {
    case std::int32_t(ItemType::Login):
        return QObject::tr("Login");
    case std::int32_t(ItemType::Card):
        return QObject::tr("Credit card");
    case std::int32_t(ItemType::Note):
        return QObject::tr("Secure note");
    case std::int32_t(ItemType::Identity):
        return QObject::tr("Identity");
    default:
        return QObject::tr("Unsupported");
    }
}

// American Express numbers read 4-6-5, as printed on the card; all others in fours.
QString groupCardNumber(const QString& digits)
{
    // Example: 15 digits starting "34" or "37" give groups {4, 6, 5}, so "341234567890123" reads
    // "3412 345678 90123". A 16-digit number gives four groups of four. No digits gives no groups
    // and an empty string.
    std::vector<int> groups;
    if (digits.size() == 15 && (digits.startsWith(QLatin1String("34")) || digits.startsWith(QLatin1String("37")))) {
        groups = {4, 6, 5};
    } else {
        // The group count rounds up: 13 digits give (13 + 3) / 4 = 4 groups, and the last group
        // holds one digit because mid returns only what is left.
        groups.assign(std::size_t((digits.size() + 3) / 4), 4);
    }
    QStringList parts;
    qsizetype at = 0;
    for (const int length : groups) {
        parts << digits.mid(at, length);
        at += length;
    }
    return parts.join(QLatin1Char(' '));
}

// Masked until revealed, and copied as a secret.
FieldOptions secretValue(bool secret = true)
{
    // secretValue(false) gives plain options. Custom fields that are not hidden use it, so they
    // are neither masked nor copied as sensitive.
    FieldOptions options;
    options.secret = secret;
    options.copySensitive = secret;
    return options;
}

QString folderNameOf(client::AppController& controller, const std::optional<std::string>& folderId)
{
    // Gives an empty name when there is no folder id, or when the id matches none of the store's
    // folders. The type line then shows no folder.
    if (!folderId) {
        return {};
    }
    const auto& folders = controller.store().folders();
    const auto found = std::find_if(folders.begin(), folders.end(),
                                    [&](const client::Folder& folder) { return folder.id == *folderId; });
    return found == folders.end() ? QString() : found->name;
}

// What the cards show: the payload, the folder's name and the favourite flag. The version and
// the times are left out, so that marking the item used rebuilds nothing.
QByteArray fingerprintOf(const client::VaultItem& item, const QString& folderName)
{
    // The text form of the payload holds the decrypted fields, so this copy goes to crypto::wipe
    // as soon as it has been hashed.
    std::string text = item.payload.toText();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(text.data(), qsizetype(text.size())));
    crypto::wipe(text);
    // The folder name and the star take part in the hash because showItem sets the type line only
    // on its full rebuild path. Renaming the folder or toggling the favourite must change the
    // fingerprint, or the type line would go stale.
    hash.addData(folderName.toUtf8());
    if (item.isFavorite) {
        hash.addData(QByteArrayView("*"));
    }
    return hash.result();
}

// The column is 340 px wide in the smallest window: a line of item text wraps, and a word too
// long for it is cut at the edge, rather than pushing the buttons behind a scroll bar.
void fitToColumn(QLabel* label)
{
    // The Ignored horizontal policy lets the layout give the label less width than its longest
    // word needs, so a long word is cut instead of widening the column.
    label->setWordWrap(true);
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
}

} // namespace

// The default opener is the desktop's URL handler. setUrlOpener replaces it, and its false return
// is what triggers the "no web browser" notice.
ItemDetail::ItemDetail(client::AppController& appController, CopyFunction copyFunction, QWidget* parent)
    : QScrollArea(parent)
    , controller(appController)
    , copy(std::move(copyFunction))
    , openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("itemDetail"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The column itself shows no focus: Tab goes to its controls, not to an invisible stop.
    setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout;
    title = makeLabel(QString(), QStringLiteral("itemTitle"), content, true);
    title->setObjectName(QStringLiteral("itemTitle"));
    title->setTextFormat(Qt::PlainText);
    fitToColumn(title);
    header->addWidget(title, 1);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(2);
    favorite = makeQuietButton(QString(), QStringLiteral("itemFavorite"), content);
    edit = makeQuietButton(tr("Edit"), QStringLiteral("itemEdit"), content);
    remove = makeQuietButton(tr("Delete"), QStringLiteral("itemDelete"), content);
    for (QPushButton* button : {favorite, edit, remove}) {
        actions->addWidget(button);
    }
    header->addLayout(actions);
    // The buttons are aligned to the top so they stay beside the first line when a long title
    // wraps onto several lines.
    header->setAlignment(actions, Qt::AlignTop);
    layout->addLayout(header);

    typeLine = makeLabel(QString(), QStringLiteral("hint"), content);
    typeLine->setObjectName(QStringLiteral("itemType"));
    typeLine->setTextFormat(Qt::PlainText);
    fitToColumn(typeLine);
    layout->addWidget(typeLine);
    error = new NoticeLabel(QStringLiteral("itemError"), content);
    findings = new NoticeLabel(QStringLiteral("itemFindings"), content);
    layout->addWidget(error);
    layout->addWidget(findings);

    // Hidden until Delete is clicked. It hides again on "Keep it", when another item is selected,
    // when the vault turns read-only and when a delete request completes.
    confirmRow = new QWidget(content);
    confirmRow->setObjectName(QStringLiteral("itemDeleteConfirm"));
    auto* confirm = new QHBoxLayout(confirmRow);
    confirm->setContentsMargins(0, 6, 0, 0);
    confirm->addWidget(makeLabel(tr("Delete this item? This can't be undone."), QStringLiteral("subtitle"), confirmRow, true),
                       1);
    confirmDelete = makeSecondaryButton(tr("Delete"), QStringLiteral("itemDeleteYes"), confirmRow);
    keep = makeQuietButton(tr("Keep it"), QStringLiteral("itemDeleteNo"), confirmRow);
    confirm->addWidget(confirmDelete);
    confirm->addWidget(keep);
    confirmRow->hide();
    layout->addWidget(confirmRow);

    layout->addSpacing(12);
    cardColumn = new QVBoxLayout;
    cardColumn->setSpacing(8);
    layout->addLayout(cardColumn);
    layout->addSpacing(8);
    meta = makeLabel(QString(), QStringLiteral("hint"), content);
    meta->setObjectName(QStringLiteral("itemMeta"));
    meta->setTextFormat(Qt::PlainText);
    fitToColumn(meta);
    layout->addWidget(meta);
    empty = makeLabel(QString(), QStringLiteral("subtitle"), content, true);
    empty->setObjectName(QStringLiteral("detailEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    layout->addWidget(empty);
    layout->addStretch(1);
    setWidget(content);

    // Runs only while a code card exists: addCodeCard starts it and removeCards stops it.
    codeTimer = new QTimer(this);
    codeTimer->setInterval(1000);
    connect(codeTimer, &QTimer::timeout, this, &ItemDetail::tickCode);

    connect(favorite, &QPushButton::clicked, this, &ItemDetail::toggleFavorite);
    // Emits the id shown at the moment of the click. A listener is also what makes the Edit button
    // visible in refreshActions.
    connect(edit, &QPushButton::clicked, this, [this] { emit editRequested(QString::fromStdString(shownId)); });
    connect(remove, &QPushButton::clicked, this, [this] {
        confirmRow->show();
        // The safe answer takes the keyboard, so a second key press never deletes by accident.
        keep->setFocus(Qt::OtherFocusReason);
    });
    connect(keep, &QPushButton::clicked, this, [this] {
        confirmRow->hide();
        // After "Keep it", focus goes back to the Delete button that opened the row, so keyboard
        // users keep their place.
        remove->setFocus(Qt::OtherFocusReason);
    });
    connect(confirmDelete, &QPushButton::clicked, this, &ItemDetail::deleteShown);

    // Starts in the empty state with missing false, so the column shows the selection prompt
    // rather than a removal message.
    showItem(nullptr, false);
}

ItemDetail::~ItemDetail()
{
    // The totp text stays in codeSecret while a code card exists, so it is wiped here too in case
    // the column is destroyed with one shown.
    crypto::wipe(codeSecret);
}

void ItemDetail::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

void ItemDetail::setUrlOpener(UrlOpener opener)
{
    openUrl = std::move(opener);
}

void ItemDetail::showItem(const client::VaultItem* item, bool missing)
{
    const QString folderName = item ? folderNameOf(controller, item->folderId) : QString();
    const QByteArray itemFingerprint = item ? fingerprintOf(*item, folderName) : QByteArray();
    // Same item and same fingerprint: the cards are kept, so revealed values stay revealed and the
    // code card keeps ticking. Only the times, the buttons and the findings are refreshed.
    if (item != nullptr && item->id == shownId && itemFingerprint == fingerprint) {
        refreshMeta();
        refreshActions();
        refreshFindings();
        return;
    }
    // Only a change of item, or no item at all, closes the confirmation, clears the error and
    // scrolls back to the top. When the same item's content changes, a notice about it stays
    // visible.
    if (item == nullptr || item->id != shownId) {
        confirmRow->hide();
        clearNotice(error);
        verticalScrollBar()->setValue(0);
    }
    removeCards();

    for (QWidget* shown : std::initializer_list<QWidget*>{title, typeLine, meta}) {
        shown->setVisible(item != nullptr);
    }
    empty->setVisible(item == nullptr);
    if (item == nullptr) {
        // Gone because the user deleted it here is no news: only a removal elsewhere is reported.
        const bool removedElsewhere = missing && (shownId.empty() || shownId != deletedHere);
        shownId.clear();
        fingerprint.clear();
        deletedHere.clear();
        empty->setText(removedElsewhere ? tr("This item is no longer in your vault.")
                                        : tr("Select an item to view its details."));
        title->clear();
        refreshActions();
        refreshFindings();
        return;
    }

    shownId = item->id;
    fingerprint = itemFingerprint;
    refreshActions();
    refreshFindings();
    title->setText(client::displayLine(client::itemTitle(*item)));
    // Builds the type line, for example "Login · Work · Favorite"; each part after the type
    // appears only when it applies.
    QStringList type{typeName(item->type)};
    if (!folderName.isEmpty()) {
        type << client::displayLine(folderName);
    }
    if (item->isFavorite) {
        type << tr("Favorite");
    }
    typeLine->setText(type.join(QStringLiteral(" · ")));
    buildCards(*item);
    refreshMeta();
}

void ItemDetail::buildCards(const client::VaultItem& item)
{
    const vault::ItemPayload& payload = item.payload;
    // A key absent from the payload reads as an empty string, which addCard then skips.
    const auto field = [&payload](const char* key) { return QString::fromStdString(payload.string(key).value_or("")); };
    const QString notes = field("notes");
    const auto addNotes = [&] {
        // Notes made only of whitespace get no card, although other values are kept whenever they
        // are not exactly empty.
        if (!notes.trimmed().isEmpty()) {
            addCard(tr("Notes"), notes);
        }
    };

    switch (item.type) {
    case std::int32_t(ItemType::Login): {
        addCard(tr("Username"), field("username"));
        addCard(tr("Password"), field("password"), secretValue());
        const QString url = field("url");
        FieldOptions website;
        // The Website card gets an open action only when openableUrl accepts the text; otherwise
        // it is a plain card. When the opener reports that no browser started, the error notice
        // says so instead of failing silently.
        if (const auto openable = client::openableUrl(url)) {
            website.action = [this, address = *openable] {
                if (!openUrl(address)) {
                    showNotice(error, tr("No web browser could be started to open this address."), NoticeLevel::Error);
                }
            };
        }
        addCard(tr("Website"), url, std::move(website));
        const std::string totp = payload.string("totp").value_or("");
        // The code card needs both a non-empty totp text and a code that currentTotp can compute
        // at the clock's current time, so an unusable secret shows no card.
        if (!totp.empty() && client::currentTotp(item, clock().toMSecsSinceEpoch())) {
            addCodeCard(totp);
        }
        addNotes();
        // Custom fields follow the built-in ones in their stored order. Only those marked hidden
        // are masked and copied as secrets.
        for (const vault::CustomField& custom : payload.customFields()) {
            addCard(QString::fromStdString(custom.name), QString::fromStdString(custom.value),
                    secretValue(custom.hidden));
        }
        break;
    }
    case std::int32_t(ItemType::Card): {
        addCard(tr("Cardholder"), field("cardholderName"));
        // The card's value, and so what gets copied, is the bare digits. shownText only changes
        // how the number is displayed, for example "4111 1111 1111 1111".
        const QString number = client::digitsOnly(field("number"));
        FieldOptions grouped = secretValue();
        grouped.shownText = groupCardNumber(number);
        addCard(tr("Number"), number, std::move(grouped));
        QString brand = field("brand");
        if (!brand.isEmpty()) {
            // Capitalises the first letter only, so a stored "visa" shows as "Visa" and the rest
            // keeps its case.
            brand[0] = brand[0].toUpper();
        }
        addCard(tr("Brand"), brand);
        FieldOptions mono;
        // The expiry is shown in a monospaced font, so that "MM/YY" lines up.
        mono.mono = true;
        addCard(tr("Expires"), field("expiry"), std::move(mono));
        addCard(tr("Security code"), field("cvv"), secretValue());
        addNotes();
        break;
    }
    case std::int32_t(ItemType::Note): {
        // A note is its text: the card stays even when the text is empty.
        FieldOptions sensitive;
        sensitive.copySensitive = true;
        // The note's card is added directly instead of through addCard, which would drop an empty
        // value. The note is shown unmasked but copied as sensitive.
        cardColumn->addWidget(new FieldCard(tr("Note"), notes, std::move(sensitive), copy, widget()));
        break;
    }
    case std::int32_t(ItemType::Identity): {
        QStringList names;
        // Example: only a first name "Ada" gives "Ada". Both parts empty give an empty name, and
        // then no Name card.
        for (const QString& part : {field("firstName").trimmed(), field("lastName").trimmed()}) {
            if (!part.isEmpty()) {
                names << part;
            }
        }
        addCard(tr("Name"), names.join(QLatin1Char(' ')));
        addCard(tr("Email"), field("email"));
        addCard(tr("Phone"), field("phone"));
        addCard(tr("Address"), field("address"));
        addNotes();
        break;
    }
    default:
        addCard(tr("Notice"), tr("This item type isn't supported in this app yet. Open it on the web."));
        addNotes();
        break;
    }
}

void ItemDetail::addCard(const QString& name, const QString& value, FieldOptions options)
{
    // Only an exactly empty value is skipped; a value made of spaces still gets a card.
    if (value.isEmpty()) {
        return;
    }
    cardColumn->addWidget(new FieldCard(name, value, std::move(options), copy, widget()));
}

void ItemDetail::addCodeCard(const std::string& secret)
{
    // The raw text is kept instead of parsed parameters, so tickCode and the Copy button parse it
    // again at each use. removeCards and the destructor wipe it.
    codeSecret = secret;
    auto* card = new QFrame(widget());
    card->setProperty("kind", QStringLiteral("fieldCard"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(10);
    // The name above the code, as on the other cards, so that the card fits the narrowest column.
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(makeLabel(tr("One-time code"), QStringLiteral("fieldName"), card));
    auto* code = new QHBoxLayout;
    code->setSpacing(10);
    codeLabel = makeLabel(QString(), QStringLiteral("totpCode"), card);
    codeLabel->setObjectName(QStringLiteral("totpCode"));
    codeLabel->setTextFormat(Qt::PlainText);
    turnOffShaping(codeLabel);
    code->addWidget(codeLabel);
    remainingLabel = makeLabel(QString(), QStringLiteral("fieldName"), card);
    remainingLabel->setObjectName(QStringLiteral("totpRemaining"));
    code->addWidget(remainingLabel);
    code->addStretch(1);
    column->addLayout(code);
    row->addLayout(column, 1);
    auto* copyCode = makeQuietButton(tr("Copy"), QStringLiteral("copy:totp"), card);
    copyCode->setAccessibleName(tr("Copy one-time code"));
    connect(copyCode, &QPushButton::clicked, this, [this] {
        // Copying computes the code at the time of the click instead of reading the label, so the
        // copied code is current and has no display space.
        const auto params = client::parseTotp(codeSecret);
        if (params) {
            copy(tr("One-time code"), QString::fromStdString(client::totpCode(*params, clock().toSecsSinceEpoch())),
                 true);
        }
    });
    row->addWidget(copyCode, 0, Qt::AlignVCenter);
    cardColumn->addWidget(card);
    // The first tick runs at once, so the card never shows an empty code during its first second.
    tickCode();
    codeTimer->start();
}

void ItemDetail::tickCode()
{
    const auto params = client::parseTotp(codeSecret);
    // removeCards nulls codeLabel and wipes the secret, so a tick that arrives after the cards are
    // gone does nothing.
    if (!params || codeLabel == nullptr) {
        return;
    }
    const std::int64_t now = clock().toSecsSinceEpoch();
    QString code = QString::fromStdString(client::totpCode(*params, now));
    // Only six-digit codes are split, for example "123456" shows as "123 456"; codes of other
    // lengths are shown as they are.
    if (code.size() == 6) {
        code.insert(3, QLatin1Char(' '));
    }
    // A period below 1 is treated as 1 to avoid a division by zero. Example: period 30 at second
    // 1000 gives 1000 % 30 = 10, so "20s" remain; the shown value runs from the period down to 1.
    const std::int64_t period = std::max(1, params->period);
    codeLabel->setText(code);
    remainingLabel->setText(tr("%1s").arg(period - now % period));
}

void ItemDetail::removeCards()
{
    // The timer stops before the labels are forgotten, so no tick reaches a card that is about to
    // be deleted.
    codeTimer->stop();
    codeLabel = nullptr;
    remainingLabel = nullptr;
    crypto::wipe(codeSecret);
    // Each card is hidden and detached at once, so the new cards lay out without it. Destruction
    // waits for deleteLater, so a card is not destroyed while one of its own signals is still
    // being handled.
    while (QLayoutItem* entry = cardColumn->takeAt(0)) {
        if (QWidget* card = entry->widget()) {
            card->hide();
            card->setParent(nullptr);
            card->deleteLater();
        }
        delete entry;
    }
}

void ItemDetail::refreshMeta()
{
    // Looks the item up again by shownId instead of taking it as an argument, so the refresh paths
    // of showItem can call it too. An id the store no longer has clears the line.
    const client::VaultItem* item = shownId.empty() ? nullptr : controller.store().find(shownId);
    if (item == nullptr) {
        meta->clear();
        return;
    }
    const QLocale locale;
    QStringList parts;
    if (item->updatedAt) {
        // Each time is added only when present, in the locale's short form; with neither present
        // the line is empty.
        parts << tr("Updated %1").arg(locale.toString(item->updatedAt->toLocalTime(), QLocale::ShortFormat));
    }
    if (item->lastUsedAt) {
        parts << tr("Last used %1").arg(locale.toString(item->lastUsedAt->toLocalTime(), QLocale::ShortFormat));
    }
    meta->setText(parts.join(QStringLiteral(" · ")));
}

void ItemDetail::refreshActions()
{
    const client::VaultItem* item = shownId.empty() ? nullptr : controller.store().find(shownId);
    // The vault counts as writable exactly when the controller gives no read-only reason.
    const bool writable = controller.readOnlyReason().isEmpty();
    // Edit and Delete also need a type this app knows, while starring works for any item, because
    // it sends the stored ciphertext back unchanged.
    const bool changeable = writable && item != nullptr && vault::isKnownItemType(item->type);
    // Edit appears once something listens: the page offers it only with an editor to open.
    edit->setVisible(changeable && isSignalConnected(QMetaMethod::fromSignal(&ItemDetail::editRequested)));
    remove->setVisible(changeable);
    favorite->setVisible(writable && item != nullptr);
    if (item != nullptr) {
        // A filled star marks a favourite and an outline star a non-favourite; the accessible name
        // and tooltip say which action a click will take.
        favorite->setText(item->isFavorite ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
        favorite->setAccessibleName(item->isFavorite ? tr("Remove from favorites") : tr("Add to favorites"));
        favorite->setToolTip(favorite->accessibleName());
        if (favorite->property("favorite").toBool() != item->isFavorite) {
            favorite->setProperty("favorite", item->isFavorite);
            // The style sheet colours a set star; a changed property needs the style applied again.
            favorite->style()->unpolish(favorite);
            favorite->style()->polish(favorite);
        }
    }
    // In read-only mode the open confirmation is closed, so a delete that the vault can no longer
    // accept cannot be confirmed.
    if (!writable) {
        confirmRow->hide();
    }
}

void ItemDetail::refreshFindings()
{
    const auto& report = controller.watchtower().report();
    // Findings are looked up only when a review report exists and an item is shown; in every other
    // case the notice is cleared.
    const auto found = report && !shownId.empty() ? report->findingsFor(shownId)
                                                  : std::vector<client::watchtower::Finding>();
    if (found.empty()) {
        clearNotice(findings);
        return;
    }
    QStringList lines;
    for (client::watchtower::Finding finding : found) {
        // The list badge calls a password "Weak" whether it rated very weak, weak or fair; the
        // notice beside it uses the same word.
        if (finding.kind == client::watchtower::FindingKind::Weak) {
            finding.message = tr("Weak password.");
        }
        lines << client::watchtower::findingLine(finding);
    }
    // The first finding alone decides the level: Error when it is Compromised, Warning otherwise,
    // even when a later finding is Compromised.
    showNotice(findings, lines.join(QLatin1Char('\n')),
               found.front().kind == client::watchtower::FindingKind::Compromised ? NoticeLevel::Error
                                                                                  : NoticeLevel::Warning);
}

void ItemDetail::toggleFavorite()
{
    client::VaultStore& store = controller.store();
    // With nothing shown, or with an item the store no longer has, no request is sent.
    if (store.find(shownId) == nullptr) {
        return;
    }
    clearNotice(error);
    // The star stays disabled until the callback runs, so a second click cannot send a second
    // update while one is pending.
    favorite->setEnabled(false);
    auto done = whileAlive(this, [this](client::Result<client::VaultItem> result) {
        favorite->setEnabled(true);
        if (!result) {
            showFailure(result.error(), tr("Couldn't save the item."));
        }
    });
    // The stored ciphertext goes back as it is: starring an item needs no decryption.
    const client::ItemRecord* record = store.findRecord(shownId);
    if (record == nullptr) {
        // Without a stored record the callback still runs, with the locked error, so the star is
        // enabled again and the failure is shown.
        done(client::VaultStore::lockedError());
        return;
    }
    // Sends the stored record back unchanged apart from the flipped flag: same ciphertext, nonce,
    // version and folder.
    store.sendUpdate(shownId, record->encryptedPayloadBase64, record->payloadNonceBase64, record->version,
                     record->folderId, !record->isFavorite, std::move(done));
}

void ItemDetail::deleteShown()
{
    // Disabled until the request answers, so the item cannot be deleted twice.
    confirmDelete->setEnabled(false);
    clearNotice(error);
    // Set before the request is sent, so that the missing item the store reports for this id shows
    // the selection prompt. A failure clears it again, so a later removal from elsewhere is
    // reported.
    deletedHere = shownId;
    controller.store().deleteItem(shownId, whileAlive(this, [this](std::optional<client::ApiError> failure) {
                                      confirmDelete->setEnabled(true);
                                      confirmRow->hide();
                                      if (failure) {
                                          deletedHere.clear();
                                          showFailure(*failure, tr("Couldn't delete the item."));
                                      }
                                  }));
}

void ItemDetail::showFailure(const client::ApiError& failure, const QString& fallback)
{
    // A network failure shows its own message. Any other failure goes through errorMessageFor with
    // its status and body, and the fallback text is passed along with them.
    showNotice(error, failure.network ? failure.message : client::errorMessageFor(failure.status, failure.body, fallback),
               NoticeLevel::Error);
}

// Leaving the page (or another view taking its place) masks every revealed value again.
void ItemDetail::hideEvent(QHideEvent* event)
{
    QScrollArea::hideEvent(event);
    // Masks every card under the content widget, including cards that are not currently shown.
    for (FieldCard* card : widget()->findChildren<FieldCard*>()) {
        card->setRevealed(false);
    }
}

} // namespace qh::ui
