#include "ui/window/secret_field.h"

#include "ui/window/widget_helpers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace qh::ui {

SecretField::SecretField(const QString& objectName, QWidget* parent, int limit)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    field = makeField(objectName, this, limit);
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    turnOffShaping(field);
    row->addWidget(field, 1);
    setFocusProxy(field);

    toggle = makeQuietButton(tr("Show"), objectName + QStringLiteral("Toggle"), this);
    toggle->setAccessibleName(tr("Show password"));
    toggle->setFocusPolicy(Qt::TabFocus);
    row->addWidget(toggle);
    fitToggle();

    connect(toggle, &QPushButton::clicked, this, &SecretField::toggleReveal);
}

void SecretField::toggleReveal()
{
    setRevealed(field->echoMode() == QLineEdit::Password);
}

void SecretField::reset()
{
    // setText, unlike clear(), also forgets the undo history, where the typed text lives on.
    field->setText(QString());
    setRevealed(false);
}

QString SecretField::take()
{
    QString secret = field->text();
    reset();
    return secret;
}

void SecretField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        fitToggle();
    }
}

void SecretField::setRevealed(bool revealed)
{
    field->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    toggle->setText(revealed ? tr("Hide") : tr("Show"));
    toggle->setAccessibleName(revealed ? tr("Hide password") : tr("Show password"));
}

void SecretField::fitToggle()
{
    fitToTexts(toggle, {tr("Show"), tr("Hide")});
}

} // namespace qh::ui
