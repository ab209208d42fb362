#include "update/update_installer.h"

#include <QDir>
#include <QProcess>

namespace qh::update {

// The desktop opens a package with its software centre or package installer, which asks for
// the administrator's permission itself.
UpdateInstaller::Command UpdateInstaller::commandFor(const QString& path)
{
    return {QStringLiteral("xdg-open"), {QDir::toNativeSeparators(path)}};
}

QString UpdateInstaller::launchFailure()
{
    return QStringLiteral("The package installer couldn't be started.");
}

bool UpdateInstaller::launchDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments, QString());
}

} // namespace qh::update
