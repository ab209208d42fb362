#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace qh::ui {

// A password input with a Show/Hide toggle. Shown secrets are laid out without font
// shaping, so that "=>" or "!=" never turn into a ligature that hides what was typed.
class SecretField : public QWidget
{
    Q_OBJECT

public:
    SecretField(const QString& objectName, QWidget* parent);

    QLineEdit* lineEdit() const { return field; }
    QPushButton* toggleButton() const { return toggle; }

    void toggleReveal();
    // Empties the field and hides the text again.
    void reset();

private:
    void setRevealed(bool revealed);

    QLineEdit* field = nullptr;
    QPushButton* toggle = nullptr;
};

} // namespace qh::ui
