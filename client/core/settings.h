#pragma once

#include "client/core/security_settings.h"

#include <QObject>
#include <QString>

#include <functional>

namespace qh::client {

// The user's preferences in settings.json. Readers take a copy; every change goes through
// update(), which saves the whole file atomically and announces it.
class Settings : public QObject
{
    Q_OBJECT

public:
    // An empty path keeps the settings in memory only.
    explicit Settings(QString filePath, QObject* parent = nullptr);

    SecuritySettings security() const { return current; }
    void update(const std::function<void(SecuritySettings&)>& change);

signals:
    void changed();

private:
    void load();
    void save() const;

    QString path;
    SecuritySettings current;
};

} // namespace qh::client
