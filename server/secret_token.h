#pragma once

#include <QByteArray>
#include <QString>

namespace qh::server {

// Random bearer values (tokens, codes, session ids) and how they are kept: the database only
// ever holds a digest, so a leaked database file grants no access.

// 32 random bytes as Base64url without padding (43 characters).
QByteArray newSecretToken();

// Unkeyed BLAKE2b-256 as lower-case hex; the lookup key for a token.
QString secretDigest(const QByteArray& secret);

// Constant-time comparison; texts of different length compare unequal.
bool secretsEqual(const QByteArray& left, const QByteArray& right);

QByteArray base64Url(const QByteArray& bytes);

} // namespace qh::server
