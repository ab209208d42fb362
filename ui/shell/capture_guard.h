#pragma once

#include <QObject>

#include <functional>

class QWindow;

namespace qh::client {
class Settings;
}

namespace qh::ui {

// Keeps every top-level window out of screen captures while `hideFromCapture` is on. Installed
// on the application, it applies the setting to each window as it is shown, and re-applies it
// to the windows that exist whenever the settings change.
class CaptureGuard : public QObject
{
    Q_OBJECT

public:
    // Sets whether a native window is excluded from capture.
    using Apply = std::function<void(QWindow* window, bool exclude)>;
    static void applyToNativeWindow(QWindow* window, bool exclude);
    // Whether applyToNativeWindow does anything on this desktop.
    static bool exclusionAvailable();

    explicit CaptureGuard(client::Settings& settings, QObject* parent = nullptr, Apply apply = applyToNativeWindow);

    void applyToAll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    client::Settings& settings;
    Apply apply;
};

} // namespace qh::ui
