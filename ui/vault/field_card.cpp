#include "ui/vault/field_card.h"

#include "client/core/qt_wipe.h"
#include "ui/window/widget_helpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh::ui {

namespace {

const QString bullets = QStringLiteral("••••••••");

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
    auto* caption = makeLabel(name, QStringLiteral("fieldName"), this);
    caption->setTextFormat(Qt::PlainText);
    column->addWidget(caption);
    valueLabel = makeLabel(QString(),
                           options.mono || options.secret ? QStringLiteral("fieldValueMono") : QStringLiteral("fieldValue"),
                           this, true);
    valueLabel->setObjectName(QStringLiteral("field:") + name);
    valueLabel->setTextFormat(Qt::PlainText);
    if (options.secret) {
        turnOffShaping(valueLabel);
    } else {
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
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
    valueLabel->setText(isRevealed ? shown : bullets);
    reveal->setText(isRevealed ? tr("Hide") : tr("Reveal"));
    reveal->setAccessibleName((isRevealed ? tr("Hide %1") : tr("Reveal %1")).arg(name));
}

} // namespace qh::ui
