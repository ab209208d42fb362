#pragma once

#include "client/security/watchtower_report.h"

#include <QByteArray>
#include <QString>

namespace qh::client::watchtower {

// The breach service is asked by k-anonymity: only the first five hexadecimal characters of
// the password's SHA-1 leave the machine, and the answer lists every known suffix under them.
struct RangeKey
{
    QString prefix; // 5 upper-case hexadecimal characters
    QString suffix; // the other 35
};

RangeKey rangeKeyFor(const QString& password);

// The count on the line for suffix, 0 when there is none or it does not read as a number;
// the zero-count lines a padded answer carries therefore never flag a password.
Breach parseRange(const QByteArray& body, const QString& suffix);

} // namespace qh::client::watchtower
