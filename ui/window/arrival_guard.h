#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class QWidget;

namespace qh::ui {

// Keeps input meant for a page off the page that has just replaced it: for the platform's
// double-click interval after arm(), clicks on the new page and the keys that would activate
// its controls are dropped. The second half of a double click on "Sign in" must not land on
// the "Sign out" that the first half brought under the pointer, and Enter presses still queued
// for the previous page must not submit the new one.
class ArrivalGuard : public QObject
{
    Q_OBJECT

public:
    explicit ArrivalGuard(QObject* parent);

    // `page` has just become current.
    void arm(QWidget* page);
    bool settling() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> page;
    QElapsedTimer sinceArmed;
    int interval = 0;
};

} // namespace qh::ui
