#include "ui/secret_field.h"

#include "ui/widget_helpers.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace qh::ui {

SecretField::SecretField(const QString& objectName, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    field = makeField(objectName, this);
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    QFont font = field->font();
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    field->setFont(font);
    row->addWidget(field, 1);
    setFocusProxy(field);

    toggle = makeQuietButton(tr("Show"), objectName + QStringLiteral("Toggle"), this);
    toggle->setAccessibleName(tr("Show password"));
    toggle->setFocusPolicy(Qt::TabFocus);
    row->addWidget(toggle);

    connect(toggle, &QPushButton::clicked, this, &SecretField::toggleReveal);
}

void SecretField::toggleReveal()
{
    setRevealed(field->echoMode() == QLineEdit::Password);
}

void SecretField::reset()
{
    field->clear();
    setRevealed(false);
}

void SecretField::setRevealed(bool revealed)
{
    field->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    toggle->setText(revealed ? tr("Hide") : tr("Show"));
    toggle->setAccessibleName(revealed ? tr("Hide password") : tr("Show password"));
}

} // namespace qh::ui
