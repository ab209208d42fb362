#pragma once

#include "ui/pages/centered_page.h"
#include "ui/window/widget_helpers.h"

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace qh::client {
class AppController;
struct AccountStatus;
class VaultApi;
} // namespace qh::client

namespace qh::ui {

class NoticeLabel;
class SecretField;
class SignOutConfirm;

// Opens the vault with the master password. Unlocking can be paused by the server, and
// offline it opens the copy saved on this device.
class UnlockPage : public CenteredPage
{
    Q_OBJECT

public:
    explicit UnlockPage(client::AppController& controller, QWidget* parent = nullptr);
    ~UnlockPage() override;

    // The window enters the page each time the vault locks: an empty field, the account, and
    // whatever the server and the controller say about unlocking now.
    void enter();
    // What the controller now says about the server and the account, as when it is reached
    // again; what the user typed stays.
    void refresh();
    // Empties the field and forgets the attempt, as on sign-out.
    void clear();
    void submit();
    void submitHello();
    // The time a pause is measured against; tests move it.
    void setClock(Clock now);

    bool paused() const { return isPaused; }

private:
    void updateUnlockButton();
    void showStanding();
    // Where the keyboard goes when an attempt is over: the Hello button when offered, else the field.
    void refocus();
    // Asks the server whether unlocking is paused. After a failed attempt the field stays shut
    // until the answer: a wrong password may just have started a pause.
    void checkStatus(bool afterAttempt);
    void pause(const client::AccountStatus& status, bool afterAttempt);
    void resume();

    client::AppController& controller;
    std::unique_ptr<client::VaultApi> vaultApi;
    Clock clock = systemClock;
    bool busy = false;
    bool isPaused = false;
    // Whether the error shown came from the last attempt, and so goes when the field is edited.
    bool attemptError = false;
    int generation = 0;

    QTimer* pauseEnd = nullptr;
    QWidget* form = nullptr;
    QLabel* accountLabel = nullptr;
    NoticeLabel* offlineNotice = nullptr;
    NoticeLabel* readOnlyNotice = nullptr;
    NoticeLabel* errorNotice = nullptr;
    SecretField* password = nullptr;
    QPushButton* unlockButton = nullptr;
    QPushButton* helloButton = nullptr;
    SignOutConfirm* signOutConfirm = nullptr;
};

} // namespace qh::ui
