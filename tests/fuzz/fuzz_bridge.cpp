// Fuzz target: the bridge server's frame cutter fed in pieces, each frame given to the
// handshake. Without the token no input may ever complete the handshake.
#include "bridge-common/frame_cutter.h"
#include "client/bridge/bridge_handshake.h"
#include "crypto/initialize.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool initialized = (qh::crypto::ensureInitialized(), true);
    (void)initialized;
    if (size == 0) {
        return 0;
    }
    // The first byte sets the size of the reads the stream arrives in.
    const std::size_t piece = std::size_t(data[0] % 16) + 1;
    const QByteArray token(32, '\x2a');
    qh::client::FrameCutter cutter;
    qh::client::BridgeHandshake handshake;
    int replies = 0;
    bool ended = false;
    for (std::size_t at = 1; at < size && !ended; at += piece) {
        const std::size_t length = std::min(piece, size - at);
        cutter.append(QByteArrayView(reinterpret_cast<const char*>(data + at), qsizetype(length)));
        QByteArray payload;
        for (;;) {
            const auto cut = cutter.next(payload);
            if (cut == qh::client::FrameCutter::Cut::TooLong) {
                if (cutter.buffered() != 0 || cutter.next(payload) != cut) {
                    std::abort();
                }
                ended = true;
                break;
            }
            if (cut == qh::client::FrameCutter::Cut::NeedMore) {
                break;
            }
            if (payload.size() > qsizetype(qh::client::maxFramePayload)) {
                std::abort();
            }
            const auto step = handshake.step(token, payload);
            if (step.outcome == qh::client::BridgeHandshake::Outcome::Proven) {
                std::abort();
            }
            if (step.outcome == qh::client::BridgeHandshake::Outcome::Abort) {
                ended = true;
                break;
            }
            // Only the first hello is answered.
            if (++replies > 1 || step.reply.isEmpty()) {
                std::abort();
            }
        }
    }
    return 0;
}
