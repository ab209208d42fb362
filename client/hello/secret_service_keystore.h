#pragma once

#include "client/hello/hello_keystore.h"

#include <QObject>

#include <functional>

namespace qh::client {

// Hello unlock on a Linux desktop: an Ed25519 key pair in the user's keyring (which encrypts it
// with the login secret), used only after the user confirms in a prompt owned by the window.
// Ed25519 signatures are deterministic, as the seal key derived from them needs.
class SecretServiceKeystore : public QObject, public HelloKeystore
{
    Q_OBJECT

public:
    enum class Purpose { TurnOn, Unlock };
    // Shows the confirmation for the window and answers later on the GUI thread.
    using Confirm = std::function<void(quintptr window, Purpose purpose, std::function<void(bool confirmed)> answer)>;

    static constexpr auto credentialName = "TarnwickPasswords";

    explicit SecretServiceKeystore(Confirm confirm, QObject* parent = nullptr);

    void checkAvailable(std::function<void(QString problem)> completion) override;
    void create(quintptr window, std::function<void(Status)> completion) override;
    void sign(quintptr window, crypto::Bytes challenge, std::function<void(Signature)> completion) override;
    void remove() override;

private:
    // Runs `work` on a pool thread (the keyring may keep it waiting for the user) and hands its
    // result to `done` on the GUI thread, unless this keystore is gone by then.
    template <typename Result, typename Work> void offThread(Work work, std::function<void(Result)> done);

    Confirm confirm;
    bool confirmedForNextSign = false;
};

} // namespace qh::client
