#pragma once

#include "client/hello/hello_secret.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qh::client {

class HelloKeystore;

// Opens the vault on this machine with Hello instead of the master password: owns hello.json
// (the challenge and the secret sealed under a key derived from the credential's signature of
// it) and counts the failed attempts since the vault last opened.
//
// Completions run later on the GUI thread, exactly once, unless the HelloUnlock is gone first.
class HelloUnlock
{
public:
    struct Outcome
    {
        enum class Kind : int {
            Opened = 0,
            Refused = 1,   // the setup stays
            TurnedOff = 2, // the setup was forgotten
        };

        Kind kind = Kind::Refused;
        QString message;                   // may be empty: nothing to show
        std::optional<HelloSecret> secret; // only when Opened
    };

    using SecretProvider = std::function<std::optional<HelloSecret>()>;

    // Without a keystore (a build without Hello) or a path (no data directory) Hello stays off.
    HelloUnlock(HelloKeystore* keystore, QString path);
    HelloUnlock(const HelloUnlock&) = delete;
    HelloUnlock& operator=(const HelloUnlock&) = delete;

    bool hasKeystore() const { return keystore != nullptr; }
    // The account of the stored setup; empty when Hello is off.
    const std::string& enabledAccount() const { return enabledAccountId; }
    // Cancelled or failed attempts since the vault last opened; at 3 Hello is no longer offered.
    int failures() const { return failureCount; }
    bool canUnlock(const std::optional<std::string>& accountId) const;

    // Asks for the secret only once the new credential has signed. The completion gets the text to
    // show, empty when there is none (also when the user cancelled or the vault is locked).
    void enable(quintptr window, SecretProvider provider, std::function<void(QString)> completion);
    void open(quintptr window, std::function<void(Outcome)> completion);
    // Turns Hello off and deletes the credential if a setup existed.
    void forget();
    void resetFailures() { failureCount = 0; }

private:
    HelloKeystore* keystore;
    QString path;
    std::string enabledAccountId;
    int failureCount = 0;
    // Keystore completions that outlive this object find it expired and do nothing.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

} // namespace qh::client
