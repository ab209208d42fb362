#pragma once

#include "bridge-common/file_signature.h"
#include "update/update_downloader.h"
#include "update/update_installer.h"
#include "update/update_rules.h"

#include <QSslConfiguration>
#include <QString>

namespace qh::update {

// Where updating meets the network, the disk and the system's installer; tests replace these.
struct UpdateEnvironment
{
    QSslConfiguration tls = updateTls();
    client::TrustList trustList = client::builtInTrustList();
    UpdateInstaller::Launch launch = UpdateInstaller::launchDetached;
    QString folder = UpdateDownloader::defaultFolder();
    qint64 cap = UpdateDownloader::maxInstallerBytes;
    int firstCheckDelayMs = 60 * 1000;
    int checkIntervalMs = 24 * 60 * 60 * 1000;
};

} // namespace qh::update
