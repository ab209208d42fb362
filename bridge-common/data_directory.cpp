#include "bridge-common/data_directory.h"

#include <QDir>

namespace qh::client {

QString dataDirectory()
{
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) {
        base = QDir::homePath();
    }
    return QDir::cleanPath(base + QStringLiteral("/Tarnwick/Passwords"));
}

} // namespace qh::client
