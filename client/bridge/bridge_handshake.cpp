#include "client/bridge/bridge_handshake.h"

#include "bridge-common/handshake_proof.h"
#include "crypto/random.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

namespace qh::client {

namespace {

constexpr qsizetype nonceBytes = 32;
constexpr qsizetype proofBytes = 32;

QByteArray decodedMember(const QJsonObject& message, const char* name)
{
    return QByteArray::fromBase64(message.value(QLatin1String(name)).toString().toLatin1());
}

} // namespace

BridgeHandshake::Step BridgeHandshake::step(QByteArrayView token, const QByteArray& payload)
{
    const QJsonObject message = QJsonDocument::fromJson(payload).object();
    const QString type = message.value(QLatin1String("type")).toString();

    if (type == QLatin1String("hello") && helperNonce.isEmpty()) {
        helperNonce = decodedMember(message, "nonce");
        if (helperNonce.size() != nonceBytes) {
            return {};
        }
        mainNonce.resize(nonceBytes);
        crypto::randomBytes(std::span(reinterpret_cast<unsigned char*>(mainNonce.data()), std::size_t(nonceBytes)));
        QJsonObject ack;
        ack.insert(QStringLiteral("type"), QStringLiteral("hello_ack"));
        ack.insert(QStringLiteral("nonce"), QString::fromLatin1(mainNonce.toBase64()));
        ack.insert(QStringLiteral("proof"),
                   QString::fromLatin1(handshakeProof(token, "main", helperNonce, mainNonce).toBase64()));
        return {Outcome::Reply, QJsonDocument(ack).toJson(QJsonDocument::Compact)};
    }
    if (type == QLatin1String("hello_proof") && !mainNonce.isEmpty()) {
        const QByteArray received = decodedMember(message, "proof");
        const QByteArray expected = handshakeProof(token, "helper", helperNonce, mainNonce);
        if (received.size() == proofBytes && expected.size() == proofBytes &&
            sodium_memcmp(received.constData(), expected.constData(), std::size_t(proofBytes)) == 0) {
            return {Outcome::Proven, {}};
        }
    }
    return {};
}

QByteArray BridgeHandshake::welcome()
{
    return QByteArrayLiteral(R"({"type":"welcome"})");
}

} // namespace qh::client
