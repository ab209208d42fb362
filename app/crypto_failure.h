#pragma once

#include <QString>

namespace qh::client {

// Tells the user that the crypto library could not start and returns exit code 1. Creates
// the application object only when none exists yet, just to be able to show the box.
int reportCryptoFailure(int& argc, char** argv, const QString& reason);

} // namespace qh::client
