/*
 * Provides the Hello keystore on a Linux desktop, backed by an Ed25519 key pair kept in the
 * desktop secret service. create() asks the user to confirm, then generates the key pair on a pool
 * thread and stores only the secret key under a fixed entry name. sign() asks again, unless
 * create() has just succeeded, then reads that secret key on a pool thread and makes a detached
 * signature over the challenge. Results return to the GUI thread as queued calls on the
 * application object, and a QPointer drops them if the keystore has been destroyed. remove()
 * deletes the entry without reporting back.
 */
#include "client/hello/secret_service_keystore.h"

#include "client/access/secret_service.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <utility>

#include <sodium.h>

namespace qh::client {

namespace {

QString entryName()
{
    // One fixed entry name, so a new create() overwrites the earlier key and sign() and remove()
    // find the same one.
    return QStringLiteral("hello-credential:") + QLatin1String(SecretServiceKeystore::credentialName);
}

} // namespace

SecretServiceKeystore::SecretServiceKeystore(Confirm confirmFunction, QObject* parent)
    : QObject(parent)
    , confirm(std::move(confirmFunction))
{}

template <typename Result, typename Work>
void SecretServiceKeystore::offThread(Work work, std::function<void(Result)> done)
{
    // Checked only on the GUI thread, when the result is delivered.
    QPointer<SecretServiceKeystore> guard(this);
    QThreadPool::globalInstance()->start([work = std::move(work), done = std::move(done), guard]() mutable {
        // Runs on the pool thread, so the work must not touch this object.
        Result result = work();
        // Queued to the application object, so done runs on the GUI thread whichever pool thread
        // finished.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = std::move(done), guard, result = std::move(result)]() mutable {
                if (guard) {
                    done(std::move(result));
                }
            },
            Qt::QueuedConnection);
    });
}

void SecretServiceKeystore::checkAvailable(std::function<void(QString problem)> completion)
{
    offThread<QString>(
        [] { return SecretService::available() ? QString() : QStringLiteral("Set up Windows Hello in Windows Settings first."); },
        std::move(completion));
}

void SecretServiceKeystore::create(quintptr window, std::function<void(Status)> completion)
{
    QPointer<SecretServiceKeystore> guard(this);
    confirm(window, Purpose::TurnOn, [this, guard, completion = std::move(completion)](bool confirmed) mutable {
        if (!guard) {
            return;
        }
        // A refusal returns Cancelled without touching the keyring.
        if (!confirmed) {
            completion(Status::Cancelled);
            return;
        }
        auto done = [this, guard, completion = std::move(completion)](Status status) {
            if (guard) {
                // Turning on signs right after creating: the user has just said yes.
                confirmedForNextSign = status == Status::Ok;
                completion(status);
            }
        };
        offThread<Status>(
            [] {
                // The public key is discarded; sign() needs only the secret key.
                unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
                QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
                crypto_sign_keypair(publicKey, reinterpret_cast<unsigned char*>(secretKey.data()));
                const SecretService::Outcome written = SecretService::write(entryName(), secretKey);
                // Wiped whether the write succeeded or not.
                sodium_memzero(secretKey.data(), std::size_t(secretKey.size()));
                // Every keyring outcome other than Ok becomes Failure.
                return written == SecretService::Outcome::Ok ? Status::Ok : Status::Failure;
            },
            std::function<void(Status)>(std::move(done)));
    });
}

void SecretServiceKeystore::sign(quintptr window, crypto::Bytes challenge, std::function<void(Signature)> completion)
{
    QPointer<SecretServiceKeystore> guard(this);
    auto signAfterConfirming =
        [this, guard, challenge = std::move(challenge), completion = std::move(completion)](bool confirmed) mutable {
                if (!guard) {
                    return;
                }
                if (!confirmed) {
                    completion(Signature{Status::Cancelled, {}});
                    return;
                }
                offThread<Signature>(
                    [challenge = std::move(challenge)] {
                        SecretService::Read stored = SecretService::read(entryName());
                        Signature signature;
                        // A missing entry maps to NotFound, which makes HelloUnlock forget the
                        // setup.
                        if (stored.outcome == SecretService::Outcome::NotFound) {
                            signature.status = Status::NotFound;
                        } else if (stored.outcome == SecretService::Outcome::Ok &&
                                   stored.data.size() == crypto_sign_SECRETKEYBYTES) {
                            signature.bytes.resize(crypto_sign_BYTES);
                            crypto_sign_detached(signature.bytes.data(), nullptr, challenge.data(), challenge.size(),
                                                 reinterpret_cast<const unsigned char*>(stored.data.constData()));
                            signature.status = Status::Ok;
                        } else if (stored.outcome == SecretService::Outcome::Ok) {
                            // Not a key of ours any more: the setup cannot be used again.
                            signature.status = Status::NotFound;
                        }
                        // Wiped on every path. Keyring outcomes other than Ok and NotFound leave
                        // the default Failure status.
                        sodium_memzero(stored.data.data(), std::size_t(stored.data.size()));
                        return signature;
                    },
                    std::move(completion));
        };
    // std::exchange clears the flag, so only the first sign after a create skips the prompt.
    if (std::exchange(confirmedForNextSign, false)) {
        // Still deferred, so the completion never runs inside sign(); the context object drops the
        // call if the keystore is gone.
        QTimer::singleShot(0, this, [signAfterConfirming = std::move(signAfterConfirming)]() mutable {
            signAfterConfirming(true);
        });
        return;
    }
    confirm(window, Purpose::Unlock, std::move(signAfterConfirming));
}

void SecretServiceKeystore::remove()
{
    // Fire and forget on a pool thread: it does not touch this object, and its result is not
    // reported.
    QThreadPool::globalInstance()->start([] { SecretService::remove(entryName()); });
}

} // namespace qh::client
