#include "ui/vault/generator_dialog.h"

#include "client/security/strength.h"
#include "ui/window/widget_helpers.h"
#include "vault/password_generator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace qh::ui {

namespace {

QCheckBox* makeOption(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(objectName);
    box->setChecked(true);
    return box;
}

QSlider* makeSlider(const QString& objectName, const QString& accessibleName, int minimum, int maximum, int value,
                    QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(objectName);
    slider->setRange(minimum, maximum);
    slider->setValue(value);
    slider->setAccessibleName(accessibleName);
    return slider;
}

} // namespace

GeneratorDialog::GeneratorDialog(Host dialogHost, std::function<void(const QString&)> useValue, QWidget* parent)
    : QDialog(parent)
    , host(std::move(dialogHost))
    , use(std::move(useValue))
{
    Q_ASSERT(host.strength && host.history);
    setObjectName(QStringLiteral("generatorDialog"));
    setWindowTitle(tr("Generator"));
    setMinimumWidth(500);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(8);

    value = makeLabel(QString(), QStringLiteral("fieldValueMono"), this, true);
    value->setObjectName(QStringLiteral("generatedValue"));
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setMinimumHeight(52);
    turnOffShaping(value); // "=>" or "!=" must show as the characters they are
    column->addWidget(value);

    meter = new QProgressBar(this);
    meter->setObjectName(QStringLiteral("generatedMeter"));
    meter->setRange(0, 5);
    meter->setValue(0);
    meter->setTextVisible(false);
    meter->setFixedHeight(6);
    meter->setAccessibleName(tr("Password strength"));
    column->addWidget(meter);

    auto* ratingRow = new QHBoxLayout;
    strengthLabel = makeLabel(QString(), QStringLiteral("hint"), this, true);
    strengthLabel->setObjectName(QStringLiteral("generatedStrength"));
    strengthLabel->setTextFormat(Qt::PlainText);
    ratingRow->addWidget(strengthLabel, 1);
    bitsLabel = makeLabel(QString(), QStringLiteral("hint"), this);
    bitsLabel->setObjectName(QStringLiteral("generatedBits"));
    ratingRow->addWidget(bitsLabel);
    column->addLayout(ratingRow);

    column->addSpacing(6);
    auto* modeRow = new QHBoxLayout;
    passwordMode = new QRadioButton(tr("Password"), this);
    passwordMode->setObjectName(QStringLiteral("modePassword"));
    passwordMode->setChecked(true);
    auto* passphraseMode = new QRadioButton(tr("Passphrase"), this);
    passphraseMode->setObjectName(QStringLiteral("modePassphrase"));
    modeRow->addWidget(passwordMode);
    modeRow->addWidget(passphraseMode);
    modeRow->addStretch();
    column->addLayout(modeRow);

    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("generatorOptions"));

    auto* passwordPage = new QWidget(pages);
    auto* passwordColumn = new QVBoxLayout(passwordPage);
    passwordColumn->setContentsMargins(0, 0, 0, 0);
    lengthLabel = makeLabel(QString(), QStringLiteral("fieldLabel"), passwordPage);
    lengthLabel->setObjectName(QStringLiteral("generatorLengthLabel"));
    passwordColumn->addWidget(lengthLabel);
    length = makeSlider(QStringLiteral("generatorLength"), tr("Length"), 8, 128, 20, passwordPage);
    passwordColumn->addWidget(length);
    lower = makeOption(tr("Lowercase (a-z)"), QStringLiteral("genLower"), passwordPage);
    upper = makeOption(tr("Uppercase (A-Z)"), QStringLiteral("genUpper"), passwordPage);
    digits = makeOption(tr("Digits (0-9)"), QStringLiteral("genDigits"), passwordPage);
    symbols = makeOption(tr("Symbols (!@#…)"), QStringLiteral("genSymbols"), passwordPage);
    similar = makeOption(tr("Leave out look-alikes (l, 1, O, 0…)"), QStringLiteral("genSimilar"), passwordPage);
    for (QCheckBox* box : {lower, upper, digits, symbols, similar}) {
        passwordColumn->addWidget(box);
    }
    pages->addWidget(passwordPage);

    auto* passphrasePage = new QWidget(pages);
    auto* passphraseColumn = new QVBoxLayout(passphrasePage);
    passphraseColumn->setContentsMargins(0, 0, 0, 0);
    wordsLabel = makeLabel(QString(), QStringLiteral("fieldLabel"), passphrasePage);
    wordsLabel->setObjectName(QStringLiteral("generatorWordsLabel"));
    passphraseColumn->addWidget(wordsLabel);
    words = makeSlider(QStringLiteral("generatorWords"), tr("Words"), 3, 10, 5, passphrasePage);
    passphraseColumn->addWidget(words);
    passphraseColumn->addWidget(makeLabel(tr("Separator"), QStringLiteral("fieldLabel"), passphrasePage));
    separator = new QComboBox(passphrasePage);
    separator->setObjectName(QStringLiteral("generatorSeparator"));
    separator->setAccessibleName(tr("Separator"));
    separator->addItem(QStringLiteral("-"), int(vault::WordSeparator::Hyphen));
    separator->addItem(QStringLiteral("_"), int(vault::WordSeparator::Underscore));
    separator->addItem(QStringLiteral("."), int(vault::WordSeparator::Dot));
    separator->addItem(tr("space"), int(vault::WordSeparator::Space));
    separator->addItem(tr("a digit"), int(vault::WordSeparator::Digit));
    separator->setCurrentIndex(0);
    passphraseColumn->addWidget(separator);
    capitalize = makeOption(tr("Capitalize words"), QStringLiteral("genCapitalize"), passphrasePage);
    appendDigits = makeOption(tr("Add two digits at the end"), QStringLiteral("genAppendDigits"), passphrasePage);
    passphraseColumn->addWidget(capitalize);
    passphraseColumn->addWidget(appendDigits);
    passphraseColumn->addStretch();
    pages->addWidget(passphrasePage);
    column->addWidget(pages);

    historyLabel =
        makeLabel(tr("Copied this session (cleared when the vault locks)"), QStringLiteral("fieldLabel"), this);
    historyLabel->setObjectName(QStringLiteral("generatorHistoryLabel"));
    column->addWidget(historyLabel);
    historyList = new QListWidget(this);
    historyList->setObjectName(QStringLiteral("generatorHistory"));
    historyList->setMaximumHeight(110);
    historyList->setAccessibleName(tr("Copied this session"));
    column->addWidget(historyList);
    // The history's room is kept while it is empty, so the first copy neither grows the window
    // nor moves the buttons under the pointer.
    for (QWidget* part : {static_cast<QWidget*>(historyLabel), static_cast<QWidget*>(historyList)}) {
        QSizePolicy policy = part->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        part->setSizePolicy(policy);
    }

    auto* buttons = new QHBoxLayout;
    auto* again = makeSecondaryButton(tr("Generate again"), QStringLiteral("generateAgain"), this);
    auto* copy = makeSecondaryButton(tr("Copy"), QStringLiteral("generatorCopy"), this);
    auto* close = makeQuietButton(tr("Close"), QStringLiteral("generatorClose"), this);
    buttons->addWidget(again);
    buttons->addWidget(copy);
    buttons->addStretch();
    buttons->addWidget(close);
    if (use) {
        auto* useButton = makePrimaryButton(tr("Use this"), QStringLiteral("generatorUse"), this);
        useButton->setMinimumWidth(120);
        buttons->addWidget(useButton);
        connect(useButton, &QPushButton::clicked, this, [this] {
            use(value->text());
            accept();
        });
    }
    column->addLayout(buttons);

    connect(passwordMode, &QRadioButton::toggled, this, [this](bool checked) {
        pages->setCurrentIndex(checked ? 0 : 1);
        regenerate();
    });
    for (QSlider* slider : {length, words}) {
        connect(slider, &QSlider::valueChanged, this, &GeneratorDialog::regenerate);
    }
    connect(separator, &QComboBox::currentIndexChanged, this, &GeneratorDialog::regenerate);
    for (QCheckBox* box : {lower, upper, digits, symbols, similar, capitalize, appendDigits}) {
        connect(box, &QCheckBox::toggled, this, &GeneratorDialog::regenerate);
    }
    connect(again, &QPushButton::clicked, this, &GeneratorDialog::regenerate);
    connect(host.strength, &client::Strength::measured, this, &GeneratorDialog::applyStrength);
    connect(copy, &QPushButton::clicked, this, &GeneratorDialog::copyValue);
    connect(historyList, &QListWidget::itemActivated, this, &GeneratorDialog::copyHistoryRow);
    connect(close, &QPushButton::clicked, this, &GeneratorDialog::reject);

    regenerate();
    refreshHistory();
}

void GeneratorDialog::regenerate()
{
    // The generator needs a class to draw from, so the last one left cannot be unchecked.
    const std::array<QCheckBox*, 4> classes{lower, upper, digits, symbols};
    int checked = 0;
    for (const QCheckBox* box : classes) {
        checked += box->isChecked() ? 1 : 0;
    }
    for (QCheckBox* box : classes) {
        box->setEnabled(checked != 1 || !box->isChecked());
    }

    lengthLabel->setText(tr("Length: %1").arg(length->value()));
    wordsLabel->setText(tr("Words: %1").arg(words->value()));

    QString generated;
    int bits = 0;
    if (passwordMode->isChecked()) {
        vault::PasswordOptions options;
        options.length = length->value();
        options.lowercase = lower->isChecked();
        options.uppercase = upper->isChecked();
        options.digits = digits->isChecked();
        options.symbols = symbols->isChecked();
        options.avoidAmbiguous = similar->isChecked();
        generated = vault::generatePassword(options);
        bits = vault::estimateBits(options);
    } else {
        vault::PassphraseOptions options;
        options.words = words->value();
        options.separator = static_cast<vault::WordSeparator>(separator->currentData().toInt());
        options.capitalize = capitalize->isChecked();
        options.addDigits = appendDigits->isChecked();
        generated = vault::generatePassphrase(options);
        bits = vault::estimateBits(options);
    }

    value->setText(generated);
    latestBits = bits;
    bitsLabel->setText(tr("%1 bits").arg(bits));
    latestRequest = host.strength->measure(generated);
}

void GeneratorDialog::refreshHistory()
{
    historyList->clear();
    historyList->addItems(*host.history);
    const bool any = !host.history->isEmpty();
    historyLabel->setVisible(any);
    historyList->setVisible(any);
}

void GeneratorDialog::applyStrength(int id, int score, const QString& warning)
{
    if (id != latestRequest) {
        return; // for an earlier value, or for another meter sharing the front
    }
    score = client::Strength::generatedScore(score, latestBits);
    meter->setValue(score + 1);
    meter->setProperty("score", score);
    meter->style()->unpolish(meter);
    meter->style()->polish(meter);
    QString text = client::Strength::scoreLabel(score);
    if (!warning.isEmpty()) {
        text += QStringLiteral(" — ") + warning;
    }
    strengthLabel->setText(text);
}

void GeneratorDialog::copyValue()
{
    const QString copied = value->text();
    QStringList& history = *host.history;
    history.removeAll(copied);
    history.prepend(copied);
    while (history.size() > historyLimit) {
        history.removeLast();
    }
    if (host.copy) {
        host.copy(tr("Generated value"), copied, true);
    }
    refreshHistory();
}

void GeneratorDialog::copyHistoryRow(const QListWidgetItem* row)
{
    if (row && host.copy) {
        host.copy(tr("Generated value"), row->text(), true);
    }
}

} // namespace qh::ui
