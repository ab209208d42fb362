#pragma once

#include <QWidget>

class QProgressBar;
class QPushButton;
class QTimer;

namespace qh::ui {

// Shows that a request is under way: a bar that keeps moving and "Cancel". The wait ends with
// Cancel or when the time-out passes; the page that started the request then drops its answer.
class RequestActivity : public QWidget
{
    Q_OBJECT

public:
    // The longest a person should wait for an answer before being told.
    static constexpr int defaultTimeoutMs = 30000;

    // The bar is named `objectName`, the button "cancelRequest".
    RequestActivity(const QString& objectName, QWidget* parent);

    // Shows the activity and starts the time-out; Cancel takes the keyboard, which the
    // page's disabled form has just lost, so that Space can give up.
    void start();
    void stop();
    void setTimeout(int milliseconds);
    bool running() const;

signals:
    void cancelled();
    void timedOut();

private:
    QProgressBar* bar = nullptr;
    QPushButton* cancel = nullptr;
    QTimer* timer = nullptr;
    int timeoutMs = defaultTimeoutMs;
};

} // namespace qh::ui
