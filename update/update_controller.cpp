#include "update/update_controller.h"

#include "client/core/settings.h"

namespace qh::update {

UpdateController::UpdateController(client::Settings& settings, QUrl feedUrl, QString version,
                                   UpdateEnvironment environment, QObject* parent)
    : QObject(parent)
    , settings(settings)
    , runningVersion(std::move(version))
    , checker(std::move(feedUrl), runningVersion, environment.tls)
    , downloader(runningVersion, environment.tls, environment.folder, environment.cap)
    , installer(std::move(environment.trustList), std::move(environment.launch))
{
    checker.setSkippedVersion(settings.security().skippedVersion);
    startTimer.setSingleShot(true);
    startTimer.setInterval(environment.firstCheckDelayMs);
    dailyTimer.setInterval(environment.checkIntervalMs);

    connect(&checker, &UpdateChecker::available, this, &UpdateController::onAvailable);
    connect(&checker, &UpdateChecker::upToDate, this, &UpdateController::onUpToDate);
    connect(&checker, &UpdateChecker::failed, this, &UpdateController::onCheckFailed);
    connect(&downloader, &UpdateDownloader::progress, this, &UpdateController::downloadProgress);
    connect(&downloader, &UpdateDownloader::finished, this, &UpdateController::onDownloaded);
    connect(&downloader, &UpdateDownloader::failed, this, &UpdateController::downloadFailed);
    connect(&installer, &UpdateInstaller::failed, this, &UpdateController::downloadFailed);
    connect(&startTimer, &QTimer::timeout, this, [this] {
        checker.check(false);
        dailyTimer.start();
    });
    connect(&dailyTimer, &QTimer::timeout, this, [this] { checker.check(false); });
    connect(&settings, &client::Settings::changed, this, &UpdateController::reschedule);
}

void UpdateController::start()
{
    started = true;
    reschedule();
}

void UpdateController::reschedule()
{
    if (!started || !settings.security().checkForUpdates) {
        startTimer.stop();
        dailyTimer.stop();
    } else if (!startTimer.isActive() && !dailyTimer.isActive()) {
        startTimer.start();
    }
}

void UpdateController::checkNow()
{
    setStatus(QStringLiteral("Checking for updates…"));
    checker.check(true);
}

void UpdateController::download(const UpdateInfo& offered)
{
    downloader.start(offered);
}

void UpdateController::cancelDownload()
{
    downloader.cancel();
}

void UpdateController::skip(const QString& skipped)
{
    settings.update([&skipped](client::SecuritySettings& values) { values.skippedVersion = skipped; });
    checker.setSkippedVersion(skipped);
    currentOffer.reset();
    setStatus(QStringLiteral("Version %1 will be skipped.").arg(skipped));
}

void UpdateController::onAvailable(const UpdateInfo& info)
{
    currentOffer = info;
    setStatus(QStringLiteral("Version %1 is available.").arg(info.version));
}

void UpdateController::onUpToDate()
{
    currentOffer.reset();
    setStatus(QStringLiteral("You have the latest version."));
}

void UpdateController::onCheckFailed(const QString& reason)
{
    setStatus(reason);
}

void UpdateController::onDownloaded(const QString& path)
{
    // A download that ends after the offer went away installs nothing.
    if (currentOffer && installer.install(path, currentOffer->sha256)) {
        emit quitToInstall();
    }
}

void UpdateController::setStatus(const QString& text)
{
    status = text;
    emit changed();
}

} // namespace qh::update
