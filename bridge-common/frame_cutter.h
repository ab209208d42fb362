#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace qh::client {

// The largest payload either side accepts in one frame.
constexpr std::uint32_t maxFramePayload = 0x100000;

// One frame: the payload's length as 4 bytes little-endian, then the payload.
QByteArray encodeFrame(QByteArrayView payload);

// Cuts frames from a byte stream that arrives in pieces of any size. An announced length beyond
// maxFramePayload ends the stream for good: the buffered bytes are zeroed and dropped, since they
// may be part of a secret.
class FrameCutter
{
public:
    enum class Cut { Frame, NeedMore, TooLong };

    FrameCutter() = default;
    FrameCutter(const FrameCutter&) = delete;
    FrameCutter& operator=(const FrameCutter&) = delete;
    ~FrameCutter();

    // Ignored once the stream has overflowed.
    void append(QByteArrayView bytes);

    // The next complete payload into `payload`; TooLong again on every later call.
    Cut next(QByteArray& payload);

    bool overflowed() const { return tooLong; }
    qsizetype buffered() const { return buffer.size() - start; }

private:
    void compact();
    void wipeAll();

    QByteArray buffer;
    qsizetype start = 0; // bytes before this were handed out and are zeroed at the next compaction
    bool tooLong = false;
};

} // namespace qh::client
