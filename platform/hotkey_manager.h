#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace qh::platform {

// Owns the global quick-search hotkey Ctrl+Shift+\ and reports its presses: through the desktop
// portal's global shortcuts on Wayland, where it offers them, and an X11 key grab otherwise.
class HotkeyManager : public QObject
{
    Q_OBJECT

public:
    explicit HotkeyManager(QObject* parent = nullptr);
    ~HotkeyManager() override;

    // Empty when fine or not known yet; otherwise the problem text (another client holds the
    // keys, the desktop refused the shortcut, or the session has neither portal nor X11).
    QString setHotkeyEnabled(bool enabled);

signals:
    void quickSearchActivated();
    // The portal answers after setHotkeyEnabled has returned: the problem text as it stands now.
    void problemChanged(const QString& problem);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace qh::platform
