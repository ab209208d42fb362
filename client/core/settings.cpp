/*
 * Loads device-local preferences from a JSON file once, at construction, and afterwards keeps them
 * only in memory. Every key is checked on its own, so one bad key falls back to its default
 * without discarding the others. A missing, unreadable or malformed file leaves all defaults in
 * place. update() applies the caller's change to the in-memory copy, rewrites the whole object
 * with writePrivateFile and emits changed(). An empty path skips both reading and writing.
 */
#include "client/core/settings.h"

#include "bridge-common/private_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <initializer_list>

namespace qh::client {

namespace {

// Values outside the offered choices fall back to the default rather than being clamped,
// so a hand-edited file cannot produce a delay the settings dialog cannot show.
int readChoice(const QJsonObject& object, const QString& key, std::initializer_list<int> accepted, int fallback)
{
    const QJsonValue value = object.value(key);
    // Only a JSON number counts: a string such as "5" yields the fallback.
    const int number = value.isDouble() ? value.toInt(fallback) : fallback;
    // Example: autoLockMinutes 10 is a number but is not among 1, 5, 15 or 60, so the result is 5.
    return std::find(accepted.begin(), accepted.end(), number) != accepted.end() ? number : fallback;
}

bool readBool(const QJsonObject& object, const QString& key, bool fallback)
{
    const QJsonValue value = object.value(key);
    // A string such as "true" is not a JSON bool and falls back.
    return value.isBool() ? value.toBool() : fallback;
}

} // namespace

Settings::Settings(QString filePath, QObject* parent)
    : QObject(parent)
    , path(std::move(filePath))
{
    // When load() returns early, current keeps the SecuritySettings defaults.
    load();
}

void Settings::load()
{
    const SecuritySettings defaults;
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    // Invalid JSON, or a top-level array, gives an empty object here, so every read below falls
    // back.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();

    current.autoLockMinutes =
        readChoice(object, QStringLiteral("autoLockMinutes"), {1, 5, 15, 60}, defaults.autoLockMinutes);
    // 0 is listed explicitly, so a stored 0 survives and is not replaced by 30.
    current.clipboardSeconds =
        readChoice(object, QStringLiteral("clipboardSeconds"), {15, 30, 60, 120, 0}, defaults.clipboardSeconds);
    current.lockWithWindows = readBool(object, QStringLiteral("lockWithWindows"), defaults.lockWithWindows);
    current.hideFromCapture = readBool(object, QStringLiteral("hideFromCapture"), defaults.hideFromCapture);
    current.closeToTray = readBool(object, QStringLiteral("closeToTray"), defaults.closeToTray);
    current.quickSearch = readBool(object, QStringLiteral("quickSearch"), defaults.quickSearch);
    current.checkForUpdates = readBool(object, QStringLiteral("checkForUpdates"), defaults.checkForUpdates);
    const QJsonValue skipped = object.value(QStringLiteral("skippedVersion"));
    // An absent or non-string value clears any skipped version.
    current.skippedVersion = skipped.isString() ? skipped.toString() : QString();
}

void Settings::update(const std::function<void(SecuritySettings&)>& change)
{
    // The callback edits the live copy; save() then writes every field, not only the ones that
    // changed.
    change(current);
    save();
    // Announced even when the file could not be written: the running program uses the new values.
    emit changed();
}

void Settings::save() const
{
    if (path.isEmpty()) {
        return;
    }
    const QJsonObject object{
        {QStringLiteral("autoLockMinutes"), current.autoLockMinutes},
        {QStringLiteral("lockWithWindows"), current.lockWithWindows},
        {QStringLiteral("clipboardSeconds"), current.clipboardSeconds},
        {QStringLiteral("hideFromCapture"), current.hideFromCapture},
        {QStringLiteral("closeToTray"), current.closeToTray},
        {QStringLiteral("quickSearch"), current.quickSearch},
        {QStringLiteral("checkForUpdates"), current.checkForUpdates},
        {QStringLiteral("skippedVersion"), current.skippedVersion},
    };
    // QJsonObject sorts its keys, so the file's key order does not follow the order listed above.
    writePrivateFile(path, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

} // namespace qh::client
