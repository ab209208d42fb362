#include "client/access/pkce.h"

#include "crypto/random.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <array>
#include <sodium.h>

namespace qh::client {

namespace {
constexpr auto base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
}

QString newVerifier()
{
    std::array<unsigned char, 32> random{};
    crypto::randomBytes(random);
    const QByteArray encoded =
        QByteArray(reinterpret_cast<const char*>(random.data()), qsizetype(random.size())).toBase64(base64Url);
    sodium_memzero(random.data(), random.size());
    return QString::fromLatin1(encoded);
}

QString challengeFor(const QString& verifier)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256).toBase64(base64Url));
}

} // namespace qh::client
