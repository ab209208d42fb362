#pragma once

#include <QString>

namespace qh::client {

// A fresh PKCE verifier: 32 random bytes as Base64url without padding (43 characters).
QString newVerifier();

// The S256 challenge: Base64url without padding of SHA-256 over the verifier's ASCII bytes.
QString challengeFor(const QString& verifier);

} // namespace qh::client
