#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace qh::client {

// The application's side of one connection's proof handshake: hello (helper nonce) → hello_ack
// (main nonce and proof) → hello_proof (helper proof) → welcome. Anything out of order, or a
// wrong proof, ends the connection.
class BridgeHandshake
{
public:
    enum class Outcome { Reply, Proven, Abort };

    struct Step
    {
        Outcome outcome = Outcome::Abort;
        QByteArray reply; // the hello_ack to send, for Reply
    };

    // One handshake message; token is the 32-byte helper token.
    Step step(QByteArrayView token, const QByteArray& payload);

    // The message that completes the handshake once Proven.
    static QByteArray welcome();

private:
    QByteArray helperNonce;
    QByteArray mainNonce;
};

} // namespace qh::client
