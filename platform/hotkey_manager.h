#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace qh::platform {

// Owns the global quick-search hotkey Ctrl+Shift+\ and reports its presses.
class HotkeyManager : public QObject
{
    Q_OBJECT

public:
    explicit HotkeyManager(QObject* parent = nullptr);
    ~HotkeyManager() override;

    // Empty when fine; otherwise the problem text (another client holds the keys, or the
    // session has no X11 display).
    QString setHotkeyEnabled(bool enabled);

signals:
    void quickSearchActivated();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace qh::platform
