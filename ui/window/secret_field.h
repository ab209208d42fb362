#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace qh::ui {

// A password input with a Show/Hide toggle; shown secrets are laid out without font shaping.
class SecretField : public QWidget
{
    Q_OBJECT

public:
    // The longest password the account service takes; far beyond any typed one.
    static constexpr int maximumLength = 1024;

    SecretField(const QString& objectName, QWidget* parent, int limit = maximumLength);

    QLineEdit* lineEdit() const { return field; }
    QPushButton* toggleButton() const { return toggle; }

    void toggleReveal();
    // Empties the field, undo history included, and hides the text again.
    void reset();
    // The typed secret, leaving the field empty with nothing to undo. The caller holds the
    // only copy left and wipes it (client::wipe) once it has been handed on.
    QString take();

protected:
    void changeEvent(QEvent* event) override;

private:
    void setRevealed(bool revealed);
    // "Show" and "Hide" take the same width, so that the field does not move when they swap.
    void fitToggle();

    QLineEdit* field = nullptr;
    QPushButton* toggle = nullptr;
};

} // namespace qh::ui
