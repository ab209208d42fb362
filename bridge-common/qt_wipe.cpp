#include "bridge-common/qt_wipe.h"

#include <sodium.h>

namespace qh::client {

namespace {

// The whole allocation: removing from the front leaves old text before the current start.
template <typename T> void zeroAllocation(QArrayDataPointer<T>& data)
{
    sodium_memzero(data.data() - data.freeSpaceAtBegin(), std::size_t(data.constAllocatedCapacity()) * sizeof(T));
}

} // namespace

// Literals and raw data are never detached nor mutable, so read-only memory is never written.

void wipe(QString& text)
{
    if (text.isDetached()) {
        zeroAllocation(text.data_ptr());
    }
    text.clear();
}

void wipe(QByteArray& bytes)
{
    if (bytes.isDetached()) {
        zeroAllocation(bytes.data_ptr());
    }
    bytes.clear();
}

void wipeShared(QByteArray& bytes)
{
    if (bytes.data_ptr().isMutable()) {
        zeroAllocation(bytes.data_ptr());
    }
    bytes.clear();
}

std::shared_ptr<QByteArray> wipedOnRelease(const QByteArray& body)
{
    return std::shared_ptr<QByteArray>(new QByteArray(body), [](QByteArray* held) {
        wipeShared(*held);
        delete held;
    });
}

} // namespace qh::client
