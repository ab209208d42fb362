#include "native-host/stdin_reader.h"

#include "native-host/helper.h"

#include <QByteArray>
#include <QMetaObject>

#include <cerrno>
#include <thread>
#include <unistd.h>

namespace qh::client {

namespace {

constexpr qsizetype blockBytes = 65536;

} // namespace

void StdinReader::start(Helper& helper)
{
    std::thread([&helper] { run(helper); }).detach();
}

void StdinReader::run(Helper& helper)
{
    for (;;) {
        QByteArray block(blockBytes, Qt::Uninitialized);
        const ssize_t got = ::read(STDIN_FILENO, block.data(), std::size_t(blockBytes));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            QMetaObject::invokeMethod(
                &helper, [&helper] { helper.onStdinEnd(); }, Qt::QueuedConnection);
            return;
        }
        block.truncate(qsizetype(got));
        // Moved, never shared, so that the helper's wipe reaches the only copy.
        QMetaObject::invokeMethod(
            &helper, [&helper, block = std::move(block)]() mutable { helper.onStdinChunk(std::move(block)); },
            Qt::QueuedConnection);
    }
}

} // namespace qh::client
