#include "bridge-common/bridge_pipe.h"

#include <QCryptographicHash>
#include <QStringList>

namespace qh::client {

namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// Lexical normalisation with the backslash as separator, so that every spelling of one folder
// gives one name: runs of separators collapse, "." goes, "name\.." pairs cancel, ".." right
// after the root goes, a trailing separator stays unless the last element is "..".
QString normalised(const QString& path)
{
    QString root;
    qsizetype at = 0;
    if (path.size() >= 2 && path[0].isLetter() && path[1] == QLatin1Char(':')) {
        root = path.left(2);
        at = 2;
    }
    const bool hasRootDirectory = at < path.size() && isSeparator(path[at]);
    if (hasRootDirectory) {
        root += QLatin1Char('\\');
    }

    QStringList elements;
    for (qsizetype i = at; i < path.size();) {
        while (i < path.size() && isSeparator(path[i])) {
            ++i;
        }
        const qsizetype begin = i;
        while (i < path.size() && !isSeparator(path[i])) {
            ++i;
        }
        if (i > begin) {
            elements.append(path.mid(begin, i - begin));
        }
    }
    const bool endsInSeparator = !path.isEmpty() && isSeparator(path.back());

    QStringList kept;
    bool trailingSeparator = false;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QString& element = elements[i];
        const bool last = i == elements.size() - 1;
        if (element == QLatin1String(".")) {
            trailingSeparator = last;
        } else if (element == QLatin1String("..")) {
            if (!kept.isEmpty() && kept.back() != QLatin1String("..")) {
                kept.removeLast();
                trailingSeparator = last;
            } else if (kept.isEmpty() && hasRootDirectory) {
                trailingSeparator = last;
            } else {
                kept.append(element);
                trailingSeparator = false;
            }
        } else {
            kept.append(element);
            trailingSeparator = last && endsInSeparator;
        }
    }

    QString result = root + kept.join(QLatin1Char('\\'));
    if (trailingSeparator && !kept.isEmpty()) {
        result += QLatin1Char('\\');
    }
    return result.isEmpty() ? QStringLiteral(".") : result;
}

} // namespace

QString bridgePipeName(const QString& dataDir)
{
    const QString canonical = normalised(dataDir).replace(QLatin1Char('\\'), QLatin1Char('/')).toLower();
    const QByteArray digest = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("tarnwick-passwords-bridge-") + QString::fromLatin1(digest.left(32));
}

QString helperTokenPath(const QString& dataDir)
{
    return dataDir + QStringLiteral("/runtime/helper.token");
}

QString bridgeSocketPath(const QString& dataDir)
{
    return dataDir + QStringLiteral("/runtime/") + bridgePipeName(dataDir);
}

} // namespace qh::client
