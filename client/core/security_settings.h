#pragma once

#include <QString>

namespace qh::client {

// Device-local preferences; nothing here is secret.
struct SecuritySettings
{
    int autoLockMinutes = 5;
    bool lockWithWindows = true;
    int clipboardSeconds = 30; // 0 is an accepted value
    bool hideFromCapture = true;
    bool closeToTray = false;
    bool quickSearch = true;
    bool checkForUpdates = true;
    QString skippedVersion;

    bool operator==(const SecuritySettings&) const = default;
};

} // namespace qh::client
