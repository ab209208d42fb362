#include "ui/pages/countdown.h"

#include <QPushButton>
#include <QTimer>

namespace qh::ui {

Countdown::Countdown(QPushButton* countedButton, Clock now)
    : QObject(countedButton)
    , button(countedButton)
    , label(countedButton->text())
    , clock(std::move(now))
{
    ticker = new QTimer(this);
    // Often enough that the seconds shown are never a whole one behind.
    ticker->setInterval(250);
    connect(ticker, &QTimer::timeout, this, &Countdown::update);
}

void Countdown::setClock(Clock now)
{
    clock = std::move(now);
}

void Countdown::start(int seconds)
{
    until = clock().addSecs(seconds);
    ticker->start();
    update();
}

void Countdown::reset()
{
    until = QDateTime();
    update();
}

bool Countdown::running() const
{
    return until.isValid() && clock() < until;
}

void Countdown::update()
{
    const qint64 left = until.isValid() ? clock().msecsTo(until) : 0;
    if (left <= 0) {
        until = QDateTime();
        ticker->stop();
        button->setText(label);
        button->setEnabled(true);
        return;
    }
    button->setText(tr("%1 (%2 s)").arg(label).arg((left + 999) / 1000));
    button->setEnabled(false);
}

} // namespace qh::ui
