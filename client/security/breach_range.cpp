#include "client/security/breach_range.h"

#include "bridge-common/qt_wipe.h"

#include <QCryptographicHash>
#include <QList>

namespace qh::client::watchtower {

RangeKey rangeKeyFor(const QString& password)
{
    QByteArray bytes = password.toUtf8();
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toUpper());
    wipe(bytes);
    return RangeKey{hash.left(5), hash.mid(5)};
}

Breach parseRange(const QByteArray& body, const QString& suffix)
{
    const QByteArray wanted = suffix.toUtf8().toUpper();
    std::int64_t count = 0;
    for (const QByteArray& line : body.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(':');
        if (parts.size() == 2 && parts[0].toUpper() == wanted) {
            bool read = false;
            const qlonglong value = parts[1].trimmed().toLongLong(&read, 10);
            count = read ? value : 0;
            break;
        }
    }
    return Breach{count > 0, count};
}

} // namespace qh::client::watchtower
