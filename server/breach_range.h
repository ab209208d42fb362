#pragma once

#include "server/http_message.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>

namespace qh::server {

// The breach range API over a built-in list of known-breached passwords: the answer for a
// five-character SHA-1 prefix is every matching hash suffix with its count, one "SUFFIX:COUNT"
// line each. With "Add-Padding: true" the answer is filled up with zero-count lines, so its
// size says nothing about how many real matches it holds.
class BreachRange
{
public:
    static constexpr int minPaddedLines = 800;
    static constexpr int maxPaddedLines = 1000;

    // passwords: most common first; a password's count falls with its rank.
    explicit BreachRange(const QStringList& passwords);
    // The list compiled into the server (":/breached-passwords.txt"); empty when it is absent.
    static BreachRange builtIn();

    HttpResponse answer(const QString& prefix, bool padding) const;
    qsizetype size() const { return count; }

private:
    QHash<QByteArray, QList<QByteArray>> linesByPrefix; // upper-case prefix → "SUFFIX:COUNT"
    qsizetype count = 0;
};

} // namespace qh::server
