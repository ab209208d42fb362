/*
 * Builds an in-memory index of the SHA-1 hashes of a password list, grouped by their first five
 * hex characters, and answers range queries from it. The constructor ranks the non-empty passwords
 * in order and stores each one as a suffix line with a count derived from its rank. answer looks
 * up one group, can pad it with random zero-count suffixes, and returns sorted plain text with a
 * 31-day cache lifetime.
 */
#include "server/breach_range.h"

#include "crypto/random.h"
#include "server/http_error.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace qh::server {

namespace {

constexpr std::int64_t topCount = 40000000;

QByteArray randomSuffix()
{
    static const char hex[] = "0123456789ABCDEF";
    // 35 characters: a SHA-1 hex string has 40, less the five-character prefix.
    QByteArray suffix(35, '0');
    for (char& c : suffix) {
        c = hex[crypto::randomUniform(16)];
    }
    return suffix;
}

} // namespace

BreachRange::BreachRange(const QStringList& passwords)
{
    qint64 rank = 0;
    for (const QString& password : passwords) {
        if (password.isEmpty()) {
            continue;
        }
        // Only non-empty entries advance the rank, so blank lines do not shift the counts.
        ++rank;
        const QByteArray hash = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1).toHex().toUpper();
        // Real counts are not known; a count that falls with the rank keeps the order meaningful.
        const std::int64_t breaches = std::max<std::int64_t>(1, topCount / rank);
        linesByPrefix[hash.left(5)].append(hash.mid(5) + ':' + QByteArray::number(breaches));
        ++count;
    }
    for (auto& lines : linesByPrefix) {
        // Each group is sorted once here, so an unpadded answer already returns its lines in
        // order.
        std::sort(lines.begin(), lines.end());
    }
}

BreachRange BreachRange::builtIn()
{
    QFile file(QStringLiteral(":/breached-passwords.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing resource gives an empty index, so every prefix is answered with no lines.
        return BreachRange({});
    }
    return BreachRange(QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts));
}

HttpResponse BreachRange::answer(const QString& prefix, bool padding) const
{
    static const QRegularExpression hexPrefix(QStringLiteral("^[0-9A-Fa-f]{5}$"));
    if (!hexPrefix.match(prefix).hasMatch()) {
        throw HttpError(400, "invalid_prefix", "The prefix must be five hexadecimal characters.");
    }
    // The prefix is upper-cased to match the keys; an unknown prefix gives an empty list.
    QList<QByteArray> lines = linesByPrefix.value(prefix.toUpper().toLatin1());
    if (padding) {
        QSet<QByteArray> used;
        for (const QByteArray& line : std::as_const(lines)) {
            // A fake suffix must not repeat a real or an earlier fake one, so every suffix in use
            // is remembered by its first 35 characters.
            used.insert(line.left(35));
        }
        // The target is between 800 and 1000 lines inclusive; if the real lines already reach it,
        // nothing is added, and the sort after padding mixes fake lines in among the real ones.
        const int target =
            minPaddedLines + static_cast<int>(crypto::randomUniform(maxPaddedLines - minPaddedLines + 1));
        while (lines.size() < target) {
            const QByteArray suffix = randomSuffix();
            if (!used.contains(suffix)) {
                used.insert(suffix);
                lines.append(suffix + ":0");
            }
        }
        std::sort(lines.begin(), lines.end());
    }
    HttpResponse response;
    response.contentType = "text/plain";
    response.body = lines.join("\r\n");
    response.headers.emplaceBack("Cache-Control", "public, max-age=2678400");
    return response;
}

} // namespace qh::server
