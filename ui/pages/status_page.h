#pragma once

#include "client/core/phase_state.h"
#include "ui/pages/centered_page.h"

class QLabel;
class QPushButton;

namespace qh::client {
class AppController;
}

namespace qh::ui {

class NoticeLabel;
class SignOutConfirm;

// The page of the phases that only tell where things stand: loading, a closed account,
// maintenance, a failed start. "Try again" restarts the controller; "Sign out" signs out once confirmed.
class StatusPage : public CenteredPage
{
    Q_OBJECT

public:
    StatusPage(client::AppController& controller, QWidget* parent = nullptr);

    // Resets the page and fills it for the phase; a phase this page does not know reads as loading.
    void prepare(const client::PhaseState& state);

private:
    QLabel* title = nullptr;
    QLabel* message = nullptr;
    NoticeLabel* detail = nullptr;
    QLabel* hint = nullptr;
    QPushButton* retry = nullptr;
    QPushButton* signOut = nullptr;
    SignOutConfirm* signOutConfirm = nullptr;
};

} // namespace qh::ui
