#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace qh::client {
class Settings;
}

namespace qh::ui {

// Copies values to the system clipboard. A secret is marked so that clipboard managers keep it
// out of their history, and is cleared after `clipboardSeconds`, but only while the clipboard
// still holds that very copy: whatever the user or another program put there later stays.
class SecretClipboard : public QObject
{
    Q_OBJECT

public:
    static constexpr auto markerFormat = "application/x-tarnwick-copied-secret";
    // The freedesktop convention clipboard managers honour by not recording the entry.
    static constexpr auto managerHintFormat = "x-kde-passwordManagerHint";

    // millisecondsPerSecond scales the clearing delay; tests shorten it instead of waiting.
    explicit SecretClipboard(client::Settings& settings, QObject* parent = nullptr, int millisecondsPerSecond = 1000);

    void copy(const QString& text, bool secret);
    // Clears the clipboard if it still holds the last secret copied through this object.
    void clearNow();

private:
    client::Settings& settings;
    bool holdsSecret = false;
    int generation = 0;
    int millisecondsPerSecond;
    QTimer timer;
};

} // namespace qh::ui
