#include "client/access/secret_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <future>
#include <memory>

namespace qh::client {

namespace {

const QString serviceName = QStringLiteral("Tarnwick Passwords");

// QtKeychain queues its jobs on the thread that first used it and hands them on through that
// thread's events, so every job is created and started on this one long-lived thread.
class KeychainThread
{
public:
    KeychainThread()
    {
        thread.setObjectName(QStringLiteral("keychain"));
        context.moveToThread(&thread);
        thread.start();
    }

    ~KeychainThread()
    {
        thread.quit();
        thread.wait();
    }

    // Runs `start` on the keychain thread; it must end by fulfilling the promise.
    template <typename Result, typename Start> Result call(Start start, Result timedOut)
    {
        auto promise = std::make_shared<std::promise<Result>>();
        std::future<Result> future = promise->get_future();
        QMetaObject::invokeMethod(&context, [start = std::move(start), promise]() mutable { start(promise); },
                                  Qt::QueuedConnection);
        if (future.wait_for(std::chrono::milliseconds(SecretService::timeoutMs)) != std::future_status::ready) {
            return timedOut;
        }
        return future.get();
    }

private:
    QThread thread;
    QObject context;
};

KeychainThread& keychainThread()
{
    static KeychainThread instance;
    return instance;
}

SecretService::Outcome outcomeOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return SecretService::Outcome::Ok;
    case QKeychain::EntryNotFound:
        return SecretService::Outcome::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return SecretService::Outcome::Unavailable;
    default:
        return SecretService::Outcome::Failure;
    }
}

template <typename Job> void prepare(Job* job, const QString& key)
{
    job->setAutoDelete(true);
    // Never a plain file: without a keyring the caller decides what to do.
    job->setInsecureFallback(false);
    job->setKey(key);
}

} // namespace

bool SecretService::available()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

SecretService::Read SecretService::read(const QString& key)
{
    if (!available()) {
        return {Outcome::Unavailable, {}};
    }
    return keychainThread().call<Read>(
        [key](std::shared_ptr<std::promise<Read>> promise) {
            auto* job = new QKeychain::ReadPasswordJob(serviceName);
            prepare(job, key);
            QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* done) {
                auto* reading = static_cast<QKeychain::ReadPasswordJob*>(done);
                const Outcome outcome = outcomeOf(done->error());
                promise->set_value({outcome, outcome == Outcome::Ok ? reading->binaryData() : QByteArray()});
            });
            job->start();
        },
        Read{Outcome::Failure, {}});
}

SecretService::Outcome SecretService::write(const QString& key, const QByteArray& data)
{
    if (!available()) {
        return Outcome::Unavailable;
    }
    return keychainThread().call<Outcome>(
        [key, data](std::shared_ptr<std::promise<Outcome>> promise) {
            auto* job = new QKeychain::WritePasswordJob(serviceName);
            prepare(job, key);
            job->setBinaryData(data);
            QObject::connect(job, &QKeychain::Job::finished, job,
                             [promise](QKeychain::Job* done) { promise->set_value(outcomeOf(done->error())); });
            job->start();
        },
        Outcome::Failure);
}

SecretService::Outcome SecretService::remove(const QString& key)
{
    if (!available()) {
        return Outcome::Unavailable;
    }
    return keychainThread().call<Outcome>(
        [key](std::shared_ptr<std::promise<Outcome>> promise) {
            auto* job = new QKeychain::DeletePasswordJob(serviceName);
            prepare(job, key);
            QObject::connect(job, &QKeychain::Job::finished, job,
                             [promise](QKeychain::Job* done) { promise->set_value(outcomeOf(done->error())); });
            job->start();
        },
        Outcome::Failure);
}

} // namespace qh::client
