#pragma once

#include "crypto/bytes.h"

#include <QString>
#include <QtGlobal>

#include <functional>

namespace qh::client {

// The platform's user-verified signing key behind Hello unlock. Hello unlock derives its seal
// key from a signature, so the credential must sign equal challenges to equal bytes.
// Requests return at once; every completion runs later on the GUI thread, exactly once.
class HelloKeystore
{
public:
    enum class Status : int {
        Ok = 0,
        Cancelled = 1, // the user cancelled or chose the password
        NotFound = 2,  // no credential of ours exists
        DeviceLocked = 3,
        Failure = 4,
    };

    struct Signature
    {
        Status status = Status::Failure;
        crypto::Bytes bytes; // empty unless Ok
    };

    // window: the native handle (QWidget::winId()) of the top-level window owning the system prompt.

    virtual ~HelloKeystore() = default;
    // An empty problem means Hello can be turned on on this machine.
    virtual void checkAvailable(std::function<void(QString problem)> completion) = 0;
    // Replaces any earlier credential of ours.
    virtual void create(quintptr window, std::function<void(Status)> completion) = 0;
    virtual void sign(quintptr window, crypto::Bytes challenge, std::function<void(Signature)> completion) = 0;
    // Errors are ignored: there is nobody to tell.
    virtual void remove() = 0;
};

} // namespace qh::client
