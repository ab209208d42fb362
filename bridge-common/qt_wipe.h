#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace qh::client {

// Zeroing for Qt's implicitly shared text. Writing through data() would first copy shared
// bytes and zero the copy, leaving the original behind, so none of these detach.

// Zeroes the buffer when this object is its only holder, then empties the object. A shared
// buffer is only released: its other holders still read it and wipe it themselves.
void wipe(QString& text);
void wipe(QByteArray& bytes);

// Zeroes the bytes where they lie, for every holder at once. For a request body once the
// request is over, when the copies the client and the transport keep are read no more.
void wipeShared(QByteArray& bytes);

// A holder sharing the bytes of a secret request body, which wipeShared()s them when its last
// copy goes: a completion that captures it zeroes the body also when it is dropped unanswered.
std::shared_ptr<QByteArray> wipedOnRelease(const QByteArray& body);

} // namespace qh::client
