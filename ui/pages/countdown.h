#pragma once

#include "ui/window/widget_helpers.h"

#include <QDateTime>
#include <QObject>

class QPushButton;
class QTimer;

namespace qh::ui {

// Keeps a button disabled until a moment has passed, counting the seconds down in its text
// ("Resend code (25 s)") and giving the text back when the time is up.
class Countdown : public QObject
{
    Q_OBJECT

public:
    Countdown(QPushButton* button, Clock now);

    void setClock(Clock now);
    // Counts `seconds` from now.
    void start(int seconds);
    // Frees the button at once.
    void reset();
    bool running() const;

private:
    void update();

    QPushButton* button;
    QString label;
    Clock clock;
    QDateTime until;
    QTimer* ticker = nullptr;
};

} // namespace qh::ui
