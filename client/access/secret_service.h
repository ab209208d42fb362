#pragma once

#include <QByteArray>
#include <QString>

namespace qh::client {

// Small secrets kept by the desktop's keyring (the freedesktop Secret Service), which encrypts
// them at rest with the user's login secret. Every call blocks its caller until the keyring
// answers or `timeoutMs` passes; none re-enters the caller's event loop.
class SecretService
{
public:
    enum class Outcome {
        Ok,
        NotFound,
        Unavailable, // no keyring on the session bus
        Failure,     // refused, timed out or failed otherwise
    };

    struct Read
    {
        Outcome outcome = Outcome::Failure;
        QByteArray data;
    };

    static constexpr int timeoutMs = 30000; // the keyring may ask the user to unlock it first

    // A keyring is running on the session bus now. One that would only be started on demand
    // does not count: it would come up locked and prompt at an unexpected moment.
    static bool available();

    static Read read(const QString& key);
    static Outcome write(const QString& key, const QByteArray& data);
    static Outcome remove(const QString& key);
};

} // namespace qh::client
