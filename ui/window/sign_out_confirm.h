#pragma once

#include <QWidget>

class QPushButton;

namespace qh::ui {

// The question asked before signing out, which deletes the vault's copy on this computer and the
// Windows Hello set-up: hidden until asked, and the safe answer takes the keyboard.
class SignOutConfirm : public QWidget
{
    Q_OBJECT

public:
    // Object names: prefix + "Confirm" for the panel, + "Yes" and + "No" for its buttons.
    SignOutConfirm(const QString& prefix, QWidget* parent);

    void ask();
    void dismiss();

signals:
    void confirmed();
    // "Stay signed in" was chosen; the caller puts the keyboard back where it was.
    void declined();

private:
    QPushButton* stay = nullptr;
};

} // namespace qh::ui
