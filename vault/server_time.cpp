/*
 * Turns the server's ISO 8601 timestamps into a QDateTime and a local short time string.
 * parseServerTime cuts the fraction to milliseconds and appends Z when no zone is given, and
 * formatServerTime falls back to the raw text when parsing fails.
 */
#include "vault/server_time.h"

#include <QLocale>

namespace qh::client {

std::optional<QDateTime> parseServerTime(const QString& text)
{
    QString normalized = text.trimmed();
    const qsizetype dot = normalized.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        qsizetype end = dot + 1;
        while (end < normalized.size() && normalized.at(end).isDigit()) {
            ++end;
        }
        // For example, .1234567 has seven digits, so the four after .123 are removed.
        if (end - (dot + 1) > 3) {
            normalized.remove(dot + 4, end - (dot + 4));
        }
    }
    const qsizetype t = normalized.indexOf(QLatin1Char('T'));
    const QString afterT = t >= 0 ? normalized.mid(t + 1) : QString();
    // A plus or minus counts only after the T, so the hyphens in the date are not taken as a zone
    // offset.
    const bool hasZone = normalized.endsWith(QLatin1Char('Z')) || normalized.endsWith(QLatin1Char('z')) ||
                         afterT.contains(QLatin1Char('+')) || afterT.contains(QLatin1Char('-'));
    if (!hasZone) {
        normalized += QLatin1Char('Z');
    }
    const QDateTime parsed = QDateTime::fromString(normalized, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    return parsed;
}

QString formatServerTime(const QString& text)
{
    const auto parsed = parseServerTime(text);
    if (!parsed) {
        return text;
    }
    return QLocale::system().toString(parsed->toLocalTime().time(), QLocale::ShortFormat);
}

} // namespace qh::client
