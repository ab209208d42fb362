#include "bridge-common/handshake_proof.h"

#include "crypto/blake2b.h"

#include <cstdint>

namespace qh::client {

namespace {

void appendPart(crypto::Bytes& message, QByteArrayView part)
{
    std::uint64_t length = std::uint64_t(part.size());
    for (int i = 0; i < 8; ++i) {
        message.push_back(static_cast<unsigned char>(length & 0xff));
        length >>= 8;
    }
    message.insert(message.end(), part.begin(), part.end());
}

} // namespace

QByteArray handshakeProof(QByteArrayView token, QByteArrayView label, QByteArrayView helperNonce,
                          QByteArrayView mainNonce)
{
    crypto::Bytes message;
    message.reserve(std::size_t(24 + label.size() + helperNonce.size() + mainNonce.size()));
    appendPart(message, label);
    appendPart(message, helperNonce);
    appendPart(message, mainNonce);
    const crypto::Bytes proof = crypto::blake2b(
        message, crypto::ByteSpan(reinterpret_cast<const unsigned char*>(token.data()), std::size_t(token.size())), 32);
    return QByteArray(reinterpret_cast<const char*>(proof.data()), qsizetype(proof.size()));
}

} // namespace qh::client
