#include "update/update_installer.h"

#include "update/update_rules.h"

#include <QFileInfo>

namespace qh::update {

const QString UpdateInstaller::expectedSigner = QStringLiteral("Tarnwick LLC");

UpdateInstaller::UpdateInstaller(client::TrustList trustList, Launch launch, QObject* parent)
    : QObject(parent)
    , trustList(std::move(trustList))
    , launch(std::move(launch))
{}

bool UpdateInstaller::install(const QString& path, const QString& expectedSha256)
{
    if (!QFileInfo(path).isFile()) {
        emit failed(QStringLiteral("The installer is missing. Download it again."));
        return false;
    }
    // Again here: the file sat on disk since the download checked it.
    if (expectedSha256.isEmpty() || fileSha256(path).compare(expectedSha256, Qt::CaseInsensitive) != 0) {
        emit failed(QStringLiteral(
            "The installer doesn't match the update feed, so it won't be installed. Download it again."));
        return false;
    }
    const client::SignatureCheck signature = client::verifyFileSignature(path, expectedSigner, true, trustList);
    if (!signature.trusted || !signature.signerMatches) {
        emit failed(QStringLiteral("%1 It won't be installed. You can download Tarnwick Passwords from "
                                   "tarnwick.app instead.")
                        .arg(signature.message));
        return false;
    }
    const Command command = commandFor(QFileInfo(path).absoluteFilePath());
    if (!launch(command.program, command.arguments)) {
        emit failed(launchFailure());
        return false;
    }
    return true;
}

} // namespace qh::update
