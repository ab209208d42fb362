#pragma once

#include "ui/pages/centered_page.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace qh::client {
class AppController;
class Strength;
} // namespace qh::client

namespace qh::ui {

class NoticeLabel;
class SecretField;

// Choosing the master password of a new vault: the password rules, a strength meter and the
// acknowledgement that a forgotten master password cannot be recovered.
class SetupPage : public CenteredPage
{
    Q_OBJECT

public:
    static constexpr int minimumLength = 12;

    // The strength script is the bundled estimator; tests pass a stand-in.
    SetupPage(client::AppController& controller, const QString& strengthScript, QWidget* parent = nullptr);

    // The window enters the page each time the account needs a vault: empty fields, the
    // account's e-mail, and the read-only warning when the server forbids creating one.
    void enter();
    // Empties the fields and forgets the attempt, as on sign-out.
    void clear();
    // Creates the vault, or sends the keyboard to what still stands in the way.
    void submit();

    // What still stands between the user and "Create vault"; empty when nothing does.
    QString validationMessage() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void passwordEdited();
    void applyStrength(int id, int score, const QString& warning);
    void validate();
    // The user changed an input: what the last attempt said no longer describes it.
    void inputChanged();
    // Says below the button, louder after a refused attempt, what still stands in the way.
    void setBlockerAttention(bool attention);

    client::AppController& controller;
    client::Strength* strength = nullptr;
    bool busy = false;
    bool readOnly = false;
    bool measuring = false;
    int score = 0;
    int latestRequest = 0;

    QLabel* accountLabel = nullptr;
    NoticeLabel* readOnlyNotice = nullptr;
    NoticeLabel* errorNotice = nullptr;
    SecretField* password = nullptr;
    QProgressBar* strengthBar = nullptr;
    QLabel* strengthLabel = nullptr;
    SecretField* confirmation = nullptr;
    QCheckBox* acknowledge = nullptr;
    QLabel* acknowledgeText = nullptr;
    QPushButton* createButton = nullptr;
    QLabel* blocker = nullptr;
};

} // namespace qh::ui
