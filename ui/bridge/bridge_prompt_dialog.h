#pragma once

#include "client/bridge/bridge_question.h"

#include <QDialog>

#include <chrono>

class QPushButton;
class QTimer;

namespace qh::ui {

// The small always-on-top window that asks before the browser gets a secret or saves a login.
// Every way out but allow denies, and it answers at most once.
class BridgePromptDialog : public QDialog
{
    Q_OBJECT

public:
    // Long enough that a click or key meant for another window cannot land on "allow".
    static constexpr std::chrono::milliseconds defaultEnableDelay{800};

    explicit BridgePromptDialog(const client::BridgeQuestion& question,
                                std::chrono::milliseconds enableDelay = defaultEnableDelay);

    void reject() override;

signals:
    void answered(bool allow);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void finish(bool allow);

    QTimer* enableTimer;
    bool done = false;
    QPushButton* allowButton;
};

} // namespace qh::ui
