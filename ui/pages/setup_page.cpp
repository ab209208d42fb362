#include "ui/pages/setup_page.h"

#include "client/core/app_controller.h"
#include "bridge-common/qt_wipe.h"
#include "client/security/strength.h"
#include "ui/window/notice_label.h"
#include "ui/window/secret_field.h"
#include "ui/window/widget_helpers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace qh::ui {

SetupPage::SetupPage(client::AppController& appController, const QString& strengthScript, QWidget* parent)
    : CenteredPage(parent)
    , controller(appController)
    , strength(new client::Strength(strengthScript, this))
{
    setObjectName(QStringLiteral("setupPage"));
    auto* layout = columnLayout();

    addCenteredLabel(tr("Set your master password"), QStringLiteral("title"), QStringLiteral("setupTitle"));
    layout->addSpacing(8);
    addCenteredLabel(tr("It's the only password you'll need to remember. It encrypts your vault on this device."),
                     QStringLiteral("subtitle"));
    layout->addSpacing(8);
    accountLabel = addCenteredLabel(QString(), QStringLiteral("hint"), QStringLiteral("setupAccount"), Qt::PlainText);
    accountLabel->hide();
    layout->addSpacing(8);

    QVBoxLayout* rows = addForm();
    QWidget* form = rows->parentWidget();
    QVBoxLayout* notes = addNoticeSlot(rows, form, QStringLiteral("setupNotices"));
    readOnlyNotice = new NoticeLabel(QStringLiteral("setupReadOnly"), form);
    notes->addWidget(readOnlyNotice);
    errorNotice = new NoticeLabel(QStringLiteral("setupError"), form);
    notes->addWidget(errorNotice);

    password = new SecretField(QStringLiteral("newMasterPassword"), form);
    password->lineEdit()->setPlaceholderText(tr("At least 12 characters"));
    addLabelledInput(rows, tr("Master password"), password);
    strengthBar = new QProgressBar(form);
    strengthBar->setObjectName(QStringLiteral("strengthBar"));
    strengthBar->setRange(0, 5);
    strengthBar->setTextVisible(false);
    strengthBar->setFixedHeight(6);
    strengthBar->setAccessibleName(tr("Password strength"));
    // The meter keeps its room while hidden: the fields below must not move at the first key.
    QSizePolicy kept = strengthBar->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    strengthBar->setSizePolicy(kept);
    strengthBar->hide();
    rows->addWidget(strengthBar);
    strengthLabel = makeLabel(QString(), QStringLiteral("hint"), form, true);
    strengthLabel->setObjectName(QStringLiteral("strengthLabel"));
    strengthLabel->setTextFormat(Qt::PlainText);
    kept = strengthLabel->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    strengthLabel->setSizePolicy(kept);
    strengthLabel->setMinimumHeight(strengthLabel->fontMetrics().height());
    strengthLabel->hide();
    rows->addWidget(strengthLabel);

    confirmation = new SecretField(QStringLiteral("confirmMasterPassword"), form);
    confirmation->lineEdit()->setPlaceholderText(tr("Re-enter the password"));
    addLabelledInput(rows, tr("Confirm"), confirmation);

    auto* acknowledgement = new QHBoxLayout;
    acknowledgement->setSpacing(10);
    acknowledge = new QCheckBox(form);
    acknowledge->setObjectName(QStringLiteral("acknowledge"));
    acknowledge->setContentsMargins(0, 3, 0, 0); // level with the first line of the text
    acknowledgement->addWidget(acknowledge, 0, Qt::AlignTop);
    acknowledgeText = makeLabel(tr("I understand this password cannot be recovered. If I forget it, my vault is lost. "
                                   "Tarnwick can't reset it."),
                                QStringLiteral("subtitle"), form, true);
    acknowledgeText->setObjectName(QStringLiteral("acknowledgeText"));
    acknowledgeText->setCursor(Qt::PointingHandCursor);
    acknowledgeText->installEventFilter(this);
    acknowledge->installEventFilter(this);
    acknowledge->setAccessibleName(acknowledgeText->text());
    acknowledgement->addWidget(acknowledgeText, 1);
    rows->addLayout(acknowledgement);

    createButton = makePrimaryButton(tr("Create vault"), QStringLiteral("createVault"), form);
    rows->addWidget(createButton);
    blocker = makeLabel(QString(), QStringLiteral("hint"), form, true);
    blocker->setObjectName(QStringLiteral("setupBlocker"));
    blocker->setAlignment(Qt::AlignHCenter);
    rows->addWidget(blocker);
    auto* signOut = makeQuietButton(tr("Sign out"), QStringLiteral("setupSignOut"), form);
    rows->addWidget(signOut, 0, Qt::AlignHCenter);

    connect(password->lineEdit(), &QLineEdit::textChanged, this, &SetupPage::passwordEdited);
    connect(confirmation->lineEdit(), &QLineEdit::textChanged, this, &SetupPage::validate);
    connect(acknowledge, &QCheckBox::toggled, this, &SetupPage::validate);
    connect(strength, &client::Strength::measured, this, &SetupPage::applyStrength);
    for (QLineEdit* field : {password->lineEdit(), confirmation->lineEdit()}) {
        connect(field, &QLineEdit::returnPressed, this, &SetupPage::submit);
        connect(field, &QLineEdit::textEdited, this, &SetupPage::inputChanged);
    }
    connect(acknowledge, &QCheckBox::clicked, this, &SetupPage::inputChanged);
    connect(createButton, &QPushButton::clicked, this, &SetupPage::submit);
    connect(signOut, &QPushButton::clicked, &controller, &client::AppController::signOut);

    validate();
}

void SetupPage::enter()
{
    clear();

    const QString email = controller.displayEmail();
    accountLabel->setText(email);
    accountLabel->setVisible(!email.isEmpty());

    const auto& status = controller.status();
    readOnly = status && status->readOnly;
    if (readOnly) {
        showNotice(readOnlyNotice,
                   status->message.value_or(tr("Your account is read-only, so a vault can't be created right now.")),
                   NoticeLevel::Warning);
    } else {
        clearNotice(readOnlyNotice);
    }
    passwordEdited();
    password->setFocus();
}

void SetupPage::clear()
{
    busy = false;
    createButton->setText(tr("Create vault"));
    // Resetting an already empty field emits no edit, so the meter is refreshed below in any case.
    {
        const QSignalBlocker quiet(password->lineEdit());
        password->reset();
    }
    confirmation->reset();
    acknowledge->setChecked(false);
    clearNotice(errorNotice);
    setBlockerAttention(false);
    passwordEdited();
    strength->forget(); // the master password's copies in the script engine go with it
}

void SetupPage::passwordEdited()
{
    const QString text = password->lineEdit()->text();
    score = 0;
    strengthBar->setVisible(!text.isEmpty());
    strengthLabel->setVisible(!text.isEmpty());
    latestRequest = strength->measure(text);
    measuring = text.size() >= minimumLength;
    validate();
}

void SetupPage::inputChanged()
{
    clearNotice(errorNotice);
    setBlockerAttention(false);
}

void SetupPage::setBlockerAttention(bool attention)
{
    if (blocker->property("attention").toBool() == attention) {
        return;
    }
    blocker->setProperty("attention", attention);
    blocker->style()->unpolish(blocker);
    blocker->style()->polish(blocker);
}

void SetupPage::applyStrength(int id, int measuredScore, const QString& warning)
{
    if (id != latestRequest) {
        return; // an answer for text the user has since changed
    }
    score = measuredScore;
    measuring = false;
    strengthBar->setValue(score + 1);
    strengthBar->setProperty("score", score);
    strengthBar->style()->unpolish(strengthBar);
    strengthBar->style()->polish(strengthBar);
    QString label = client::Strength::scoreLabel(score);
    if (!warning.isEmpty()) {
        label += QStringLiteral(" — ") + warning;
    }
    strengthLabel->setText(label);
    validate();
}

QString SetupPage::validationMessage() const
{
    const QString text = password->lineEdit()->text();
    if (text.isEmpty()) {
        return tr("Enter a master password.");
    }
    if (text.size() < minimumLength) {
        return tr("Use at least %1 characters (%2/%1).").arg(minimumLength).arg(text.size());
    }
    if (measuring) {
        // Saying "too weak" before the estimate is in would be wrong half of the time.
        return tr("Checking how strong it is…");
    }
    if (score <= 2) {
        return tr("Pick a stronger password — it needs to reach “Strong”.");
    }
    const QString confirmed = confirmation->lineEdit()->text();
    if (confirmed.isEmpty()) {
        return tr("Re-enter the password to confirm it.");
    }
    if (confirmed != text) {
        return tr("The two passwords don't match.");
    }
    if (!acknowledge->isChecked()) {
        return tr("Tick the box above to confirm you understand the password can't be recovered.");
    }
    return {};
}

void SetupPage::validate()
{
    const QString message = validationMessage();
    createButton->setEnabled(message.isEmpty() && !readOnly && !busy);
    blocker->setText(busy ? QString() : message);
}

void SetupPage::submit()
{
    if (busy || readOnly) {
        return;
    }
    if (const QString message = validationMessage(); !message.isEmpty()) {
        // The message is already below the button; it only gets louder, and the keyboard goes
        // to what has to change.
        setBlockerAttention(true);
        const QString text = password->lineEdit()->text();
        if (text.size() < minimumLength || measuring || score <= 2) {
            focusAtFault(password->lineEdit());
        } else if (confirmation->lineEdit()->text() != text) {
            focusAtFault(confirmation->lineEdit());
        } else {
            acknowledge->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    busy = true;
    clearNotice(errorNotice);
    createButton->setText(tr("Creating your vault…"));
    // The fields let go of the master password now, undo history included; the copy handed on
    // is zeroed once the controller has taken its own.
    QString masterPassword = password->take();
    confirmation->reset();
    validate();
    controller.createVault(masterPassword, whileAlive(this, [this](const QString& error) {
                               busy = false;
                               createButton->setText(tr("Create vault"));
                               if (!error.isEmpty()) {
                                   showNotice(errorNotice, error, NoticeLevel::Error);
                                   password->setFocus();
                               }
                               validate();
                           }));
    client::wipe(masterPassword);
}

bool SetupPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == acknowledgeText && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && acknowledge->isEnabled()) {
        acknowledge->toggle();
        return true;
    }
    // Ticking the box is the last step of the form, so Enter there submits like in the fields.
    if (watched == acknowledge && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            submit();
            return true;
        }
    }
    return CenteredPage::eventFilter(watched, event);
}

} // namespace qh::ui
