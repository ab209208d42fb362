#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUrl>

namespace qh::update {

// One release as the update feed describes it.
struct UpdateInfo
{
    QString version; // never empty in a feed that was read
    QDateTime date;  // invalid when the feed gives none
    QUrl url;        // the installer package
    QString notes;
    qint64 size = 0; // bytes; 0 when unknown
    QString sha256;  // 64 hexadecimal digits, any case
    bool mandatory = false;
};

} // namespace qh::update

Q_DECLARE_METATYPE(qh::update::UpdateInfo)
