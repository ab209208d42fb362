#include "ui/vault/field_card.h"

#include "bridge-common/qt_wipe.h"
#include "ui/window/widget_helpers.h"
#include "vault/item_display.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>

namespace qh::ui {

namespace {

const QString bullets = QStringLiteral("••••••••");
// Characters past which an unbroken word may not fit a narrow column.
constexpr qsizetype longWord = 32;

// A zero-width space after every character (grapheme, so that accents and emoji stay whole) lets
// a long password or key wrap anywhere instead of widening the whole column.
QString breakAnywhere(const QString& text)
{
    QString broken;
    broken.reserve(text.size() * 2);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        broken += QStringView(text).mid(start, end - start);
        broken += QChar(0x200B);
        start = end;
    }
    return broken;
}

} // namespace

FieldCard::FieldCard(const QString& cardName, const QString& fieldValue, FieldOptions fieldOptions,
                     CopyFunction copyFunction, QWidget* parent)
    : QFrame(parent)
    , name(cardName)
    , value(fieldValue)
    , options(std::move(fieldOptions))
    , copy(std::move(copyFunction))
{
    shown = options.shownText.isEmpty() ? value : options.shownText;
    setProperty("kind", QStringLiteral("fieldCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(6);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* caption = makeLabel(client::displayLine(name), QStringLiteral("fieldName"), this);
    caption->setTextFormat(Qt::PlainText);
    // A custom field's name can be as long as its owner likes: it wraps instead of widening the card.
    caption->setWordWrap(true);
    QSizePolicy captionPolicy = caption->sizePolicy();
    captionPolicy.setHorizontalPolicy(QSizePolicy::Ignored);
    caption->setSizePolicy(captionPolicy);
    column->addWidget(caption);
    valueLabel = makeLabel(QString(),
                           options.mono || options.secret ? QStringLiteral("fieldValueMono") : QStringLiteral("fieldValue"),
                           this, true);
    valueLabel->setObjectName(QStringLiteral("field:") + name);
    valueLabel->setTextFormat(Qt::PlainText);
    // However long the value, the card fits the column; a word too long for it is cut at the
    // edge (the tooltip and Copy have all of it).
    QSizePolicy policy = valueLabel->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    valueLabel->setSizePolicy(policy);
    if (options.secret) {
        turnOffShaping(valueLabel);
        revealedText = breakAnywhere(shown);
    } else {
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        const QStringList words = shown.split(QRegularExpression(QStringLiteral("\\s+")));
        if (std::any_of(words.begin(), words.end(), [](const QString& word) { return word.size() > longWord; })) {
            setPlainToolTip(valueLabel, shown);
        }
    }
    column->addWidget(valueLabel);
    row->addLayout(column, 1);

    if (options.secret) {
        reveal = makeQuietButton(tr("Reveal"), QStringLiteral("reveal:") + name, this);
        connect(reveal, &QPushButton::clicked, this, [this] { setRevealed(!isRevealed); });
        fitToTexts(reveal, {tr("Reveal"), tr("Hide")});
        row->addWidget(reveal, 0, Qt::AlignVCenter);
    }
    if (options.action) {
        auto* open = makeQuietButton(tr("Open"), QStringLiteral("open:") + name, this);
        open->setAccessibleName(tr("Open %1").arg(name));
        connect(open, &QPushButton::clicked, this, [this] { options.action(); });
        row->addWidget(open, 0, Qt::AlignVCenter);
    }
    auto* copyButton = makeQuietButton(tr("Copy"), QStringLiteral("copy:") + name, this);
    copyButton->setAccessibleName(tr("Copy %1").arg(name));
    connect(copyButton, &QPushButton::clicked, this,
            [this] { copy(name, value, options.copySensitive || options.secret); });
    row->addWidget(copyButton, 0, Qt::AlignVCenter);

    setRevealed(false);
}

FieldCard::~FieldCard()
{
    // The label and `shown` let go of their shares first, so that the wipes find each buffer unshared.
    valueLabel->clear();
    client::wipe(revealedText);
    shown = QString();
    client::wipe(options.shownText);
    client::wipe(value);
}

void FieldCard::setRevealed(bool revealed)
{
    isRevealed = revealed && options.secret;
    if (!options.secret) {
        valueLabel->setText(shown);
        return;
    }
    valueLabel->setText(isRevealed ? revealedText : bullets);
    reveal->setText(isRevealed ? tr("Hide") : tr("Reveal"));
    reveal->setAccessibleName((isRevealed ? tr("Hide %1") : tr("Reveal %1")).arg(name));
}

} // namespace qh::ui
