#include "bridge-common/frame_cutter.h"

#include <cstring>
#include <sodium.h>

namespace qh::client {

QByteArray encodeFrame(QByteArrayView payload)
{
    const auto length = std::uint32_t(payload.size());
    QByteArray frame(4 + payload.size(), Qt::Uninitialized);
    for (int i = 0; i < 4; ++i) {
        frame[i] = char((length >> (8 * i)) & 0xff);
    }
    if (!payload.isEmpty()) {
        std::memcpy(frame.data() + 4, payload.data(), std::size_t(payload.size()));
    }
    return frame;
}

FrameCutter::~FrameCutter()
{
    wipeAll();
}

void FrameCutter::append(QByteArrayView bytes)
{
    if (tooLong || bytes.isEmpty()) {
        return;
    }
    compact();
    buffer.append(bytes);
}

FrameCutter::Cut FrameCutter::next(QByteArray& payload)
{
    if (tooLong) {
        return Cut::TooLong;
    }
    if (buffered() < 4) {
        return Cut::NeedMore;
    }
    const auto* head = reinterpret_cast<const unsigned char*>(buffer.constData() + start);
    const std::uint32_t length = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 | std::uint32_t(head[2]) << 16 |
                                 std::uint32_t(head[3]) << 24;
    if (length > maxFramePayload) {
        tooLong = true;
        wipeAll();
        return Cut::TooLong;
    }
    if (buffered() < 4 + qsizetype(length)) {
        return Cut::NeedMore;
    }
    payload = buffer.mid(start + 4, qsizetype(length));
    start += 4 + qsizetype(length);
    if (start == buffer.size()) {
        compact();
    }
    return Cut::Frame;
}

// Moves the unread rest to the front and zeroes what it leaves behind, so no handed-out payload
// lingers in the buffer's spare capacity.
void FrameCutter::compact()
{
    if (start == 0) {
        return;
    }
    char* data = buffer.data();
    const qsizetype rest = buffer.size() - start;
    std::memmove(data, data + start, std::size_t(rest));
    sodium_memzero(data + rest, std::size_t(start));
    buffer.truncate(rest);
    start = 0;
}

void FrameCutter::wipeAll()
{
    buffer.resize(buffer.capacity());
    if (!buffer.isEmpty()) {
        sodium_memzero(buffer.data(), std::size_t(buffer.size()));
    }
    buffer.clear();
    start = 0;
}

} // namespace qh::client
