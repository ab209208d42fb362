#pragma once

#include <QPointer>
#include <QValidator>

class QLabel;
class QLineEdit;
class QWidget;

namespace qh::ui {

// Refuses an edit that would make a field longer than its limit. QLineEdit's own maxLength
// silently cuts a paste short, so that a long pasted password would be saved as its first part;
// here the field stays as it was and the field's note says why.
class LengthLimit : public QValidator
{
    Q_OBJECT

public:
    LengthLimit(int limit, QObject* parent);

    // Puts a limit on the field; the limit belongs to the field.
    static LengthLimit* install(QLineEdit* field, int limit);
    static LengthLimit* of(const QLineEdit* field);
    // A hidden label that tells, below the field, that the last edit was refused for its length,
    // until the text changes again.
    static QLabel* makeNote(QLineEdit* field, QWidget* parent);

    int limit() const { return maximum; }
    // What the length allows is also checked by `validator` (the digits of a code).
    void setInner(QValidator* validator);

    State validate(QString& input, int& pos) const override;
    bool refusedForLength() const { return tooLong; }

private:
    int maximum;
    QPointer<QValidator> inner;
    mutable bool tooLong = false;
};

} // namespace qh::ui
