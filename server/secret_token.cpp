#include "server/secret_token.h"

#include "crypto/blake2b.h"
#include "crypto/random.h"

#include <array>
#include <sodium.h>

namespace qh::server {

QByteArray newSecretToken()
{
    std::array<unsigned char, 32> bytes{};
    crypto::randomBytes(bytes);
    const QByteArray token = base64Url(QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    sodium_memzero(bytes.data(), bytes.size());
    return token;
}

QString secretDigest(const QByteArray& secret)
{
    const crypto::Bytes digest = crypto::blake2b(
        crypto::ByteSpan(reinterpret_cast<const unsigned char*>(secret.constData()), secret.size()), {}, 32);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size())).toHex());
}

bool secretsEqual(const QByteArray& left, const QByteArray& right)
{
    if (left.size() != right.size()) {
        return false;
    }
    if (left.isEmpty()) {
        return true;
    }
    return sodium_memcmp(left.constData(), right.constData(), static_cast<std::size_t>(left.size())) == 0;
}

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace qh::server
