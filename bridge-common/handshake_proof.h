#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace qh::client {

// Keyed BLAKE2b (key: the helper token, 32 bytes out) over the length-prefixed label and both
// nonces. Each side proves the token under its own label ("main" or "helper"), and both nonces
// bind the proof to one connection, so a proof seen once can't be replayed.
QByteArray handshakeProof(QByteArrayView token, QByteArrayView label, QByteArrayView helperNonce,
                          QByteArrayView mainNonce);

} // namespace qh::client
