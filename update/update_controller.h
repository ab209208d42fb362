#pragma once

#include "update/update_checker.h"
#include "update/update_downloader.h"
#include "update/update_environment.h"
#include "update/update_info.h"
#include "update/update_installer.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace qh::client {
class Settings;
}

namespace qh::update {

// Keeps the program current while the user wants it: checks a minute after start and then
// daily, remembers the newest offer and a one-line status, and drives the download and install
// that the update dialog asks for. Emits quitToInstall once the system's installer has the package.
class UpdateController : public QObject
{
    Q_OBJECT

public:
    UpdateController(client::Settings& settings, QUrl feedUrl, QString version, UpdateEnvironment environment = {},
                     QObject* parent = nullptr);

    void start();
    // The user asked: a skipped version is offered again.
    void checkNow();

    // Starts (or starts over) the download of that offer; the dialog keeps a copy of it.
    void download(const UpdateInfo& offered);
    void cancelDownload();
    // Never offer that version again in automatic checks.
    void skip(const QString& version);

    const std::optional<UpdateInfo>& offer() const { return currentOffer; }
    QString statusText() const { return status; }
    QString version() const { return runningVersion; }
    bool firstCheckPending() const { return startTimer.isActive(); }
    bool dailyChecksRunning() const { return dailyTimer.isActive(); }

signals:
    void changed();
    void downloadProgress(qint64 received, qint64 total);
    // A download, verification or launch failed; the offer stays.
    void downloadFailed(const QString& reason);
    void quitToInstall();

private:
    void onAvailable(const UpdateInfo& info);
    void onUpToDate();
    void onCheckFailed(const QString& reason);
    void onDownloaded(const QString& path);
    void reschedule();
    void setStatus(const QString& text);

    client::Settings& settings;
    QString runningVersion;
    UpdateChecker checker;
    UpdateDownloader downloader;
    UpdateInstaller installer;
    std::optional<UpdateInfo> currentOffer;
    QString status;
    QTimer startTimer;
    QTimer dailyTimer;
    bool started = false;
};

} // namespace qh::update
