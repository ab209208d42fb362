#include "ui/window/length_limit.h"

#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace qh::ui {

LengthLimit::LengthLimit(int limit, QObject* parent)
    : QValidator(parent)
    , maximum(limit)
{}

LengthLimit* LengthLimit::install(QLineEdit* field, int limit)
{
    auto* validator = new LengthLimit(limit, field);
    // The line edit cuts to maxLength before asking the validator; above the limit, a refusal
    // sees the whole edit.
    field->setMaxLength(std::max(field->maxLength(), limit + 1));
    field->setValidator(validator);
    return validator;
}

LengthLimit* LengthLimit::of(const QLineEdit* field)
{
    return qobject_cast<LengthLimit*>(const_cast<QValidator*>(field->validator()));
}

QLabel* LengthLimit::makeNote(QLineEdit* field, QWidget* parent)
{
    auto* note = new QLabel(parent);
    note->setObjectName(field->objectName() + QStringLiteral("Note"));
    note->setProperty("kind", QStringLiteral("fieldNote"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setIndent(0);
    note->hide();
    connect(field, &QLineEdit::inputRejected, note, [field, note] {
        const LengthLimit* limit = of(field);
        if (limit && limit->refusedForLength()) {
            note->setText(tr("That's too long: at most %1 characters.").arg(limit->limit()));
            note->show();
        }
    });
    connect(field, &QLineEdit::textChanged, note, &QLabel::hide);
    return note;
}

void LengthLimit::setInner(QValidator* validator)
{
    inner = validator;
}

QValidator::State LengthLimit::validate(QString& input, int& pos) const
{
    tooLong = input.size() > maximum;
    if (tooLong) {
        return Invalid;
    }
    return inner ? inner->validate(input, pos) : Acceptable;
}

} // namespace qh::ui
