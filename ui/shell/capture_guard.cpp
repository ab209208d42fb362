#include "ui/shell/capture_guard.h"

#include "client/core/settings.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace qh::ui {

void CaptureGuard::applyToNativeWindow(QWindow* window, bool exclude)
{
    // X11 lets any client read any window's pixels and has no way to opt out of capture, so
    // there is nothing to set here; a platform with display affinity sets it in this place.
    Q_UNUSED(window)
    Q_UNUSED(exclude)
}

bool CaptureGuard::exclusionAvailable()
{
    return false; // see above; the settings say so under the switch
}

CaptureGuard::CaptureGuard(client::Settings& appSettings, QObject* parent, Apply applyAffinity)
    : QObject(parent)
    , settings(appSettings)
    , apply(std::move(applyAffinity))
{
    connect(&settings, &client::Settings::changed, this, &CaptureGuard::applyToAll);
}

void CaptureGuard::applyToAll()
{
    const bool exclude = settings.security().hideFromCapture;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Windows without a native window yet get the setting when they are shown.
        if (widget->internalWinId() != 0 && widget->windowHandle()) {
            apply(widget->windowHandle(), exclude);
        }
    }
}

bool CaptureGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->windowHandle()) {
            apply(widget->windowHandle(), settings.security().hideFromCapture);
        }
    }
    return false;
}

} // namespace qh::ui
