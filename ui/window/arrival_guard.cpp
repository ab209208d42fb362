#include "ui/window/arrival_guard.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QWidget>

namespace qh::ui {

namespace {

bool activates(const QKeyEvent& event, const QObject* receiver)
{
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    case Qt::Key_Space:
        // In a text field a space is only text.
        return qobject_cast<const QAbstractButton*>(receiver) != nullptr;
    default:
        return false;
    }
}

} // namespace

ArrivalGuard::ArrivalGuard(QObject* parent)
    : QObject(parent)
{
    // Mouse and key events go straight to the widget under the pointer or in focus; only the
    // application sees them all before any widget does.
    QCoreApplication::instance()->installEventFilter(this);
}

void ArrivalGuard::arm(QWidget* arrived)
{
    page = arrived;
    interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    sinceArmed.start();
}

bool ArrivalGuard::settling() const
{
    return page && sinceArmed.isValid() && sinceArmed.elapsed() < interval;
}

bool ArrivalGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (!activates(*static_cast<QKeyEvent*>(event), watched)) {
            return false;
        }
        break;
    default:
        return false;
    }
    if (!watched->isWidgetType() || !settling()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    return widget == page || page->isAncestorOf(widget);
}

} // namespace qh::ui
