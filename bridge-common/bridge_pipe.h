#pragma once

#include <QString>

namespace qh::client {

// Where the application and the native host meet. Both compute these from the data directory
// alone; there is no other discovery.

// "tarnwick-passwords-bridge-" and 32 hex digits from the data directory, the same for every
// spelling of that directory (separators, letter case, "." and ".." elements).
QString bridgePipeName(const QString& dataDir);

// dataDir/runtime/helper.token: the 32 random bytes both sides prove knowledge of.
QString helperTokenPath(const QString& dataDir);

// The listening socket's file: the pipe name inside the private runtime folder.
QString bridgeSocketPath(const QString& dataDir);

} // namespace qh::client
