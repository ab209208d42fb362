#pragma once

#include "bridge-common/file_signature.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace qh::update {

// Hands a downloaded package to the system's installer, but only after checking once more that
// it is the file the feed announced and that it carries the release signature.
class UpdateInstaller : public QObject
{
    Q_OBJECT

public:
    // Starts program with arguments, detached; false when it could not be started.
    using Launch = std::function<bool(const QString& program, const QStringList& arguments)>;

    struct Command
    {
        QString program;
        QStringList arguments;
    };

    static const QString expectedSigner;

    explicit UpdateInstaller(client::TrustList trustList = client::builtInTrustList(), Launch launch = launchDetached,
                             QObject* parent = nullptr);

    // True when the installer was started; otherwise emits failed.
    bool install(const QString& path, const QString& expectedSha256);

    // What starts the system's installer with the package at path.
    static Command commandFor(const QString& path);
    // Why that could not be started, for the user.
    static QString launchFailure();
    static bool launchDetached(const QString& program, const QStringList& arguments);

signals:
    void failed(const QString& reason);

private:
    client::TrustList trustList;
    Launch launch;
};

} // namespace qh::update
