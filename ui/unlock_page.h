#pragma once

#include "ui/centered_page.h"

class QLabel;
class QPushButton;

namespace qh::client {
class AppController;
}

namespace qh::ui {

class NoticeLabel;
class SecretField;

// Opens the vault with the master password. Unlocking can be paused by the server, and
// offline it opens the copy saved on this device.
class UnlockPage : public CenteredPage
{
    Q_OBJECT

public:
    explicit UnlockPage(client::AppController& controller, QWidget* parent = nullptr);

    // The window enters the page each time the vault locks: an empty field, the account, and
    // whatever the server and the controller say about unlocking now.
    void enter();
    void submit();

    bool paused() const { return isPaused; }

private:
    void updateUnlockButton();

    client::AppController& controller;
    bool busy = false;
    bool isPaused = false;

    QLabel* accountLabel = nullptr;
    NoticeLabel* offlineNotice = nullptr;
    NoticeLabel* readOnlyNotice = nullptr;
    NoticeLabel* errorNotice = nullptr;
    SecretField* password = nullptr;
    QPushButton* unlockButton = nullptr;
};

} // namespace qh::ui
