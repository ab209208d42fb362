#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qh::client {

// Files only the current user may read. The data directory holds the salt, the key settings,
// wrapped keys and tokens: everything an offline attack on the master password starts from.

// Creates the missing folders of path as 0700. The last one must be a real folder owned by this
// user (not a link); it is tightened to 0700 and its files to 0600 when they are more open.
bool ensurePrivateDirectory(const QString& path);

// Replaces the file atomically with one that is 0600 from its creation, in a private directory.
bool writePrivateFile(const QString& path, const QByteArray& contents);

// For folders shared with other programs (a browser's): creates the missing folders of path as
// 0700 and requires the last to be a real folder of this user, leaving its mode and files alone.
bool ensureOwnFolder(const QString& path);

// Replaces the file atomically with one that is 0600 from its creation. A link at path is
// replaced, never followed. The folder is the caller's to check.
bool replaceFile(const QString& path, const QByteArray& contents);

// A regular file (not followed through a link), owned by this user and closed to others, of at
// most maxBytes; nothing otherwise, with the reason in the log.
std::optional<QByteArray> readPrivateFile(const QString& path, qint64 maxBytes);

} // namespace qh::client
