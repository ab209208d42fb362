#pragma once

#include "client/hello/hello_keystore.h"
#include "crypto/blake2b.h"
#include "crypto/random.h"

#include <QTimer>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace qh::test {

// A HelloKeystore whose credential is a random key that create() replaces; it "signs" with keyed
// BLAKE2b, so equal challenges give equal signatures until the credential changes. Answers are
// scripted per call and default to what a working device would do. Completions are posted to the
// event loop, or held until deliver() when holding is on.
class FakeHelloKeystore : public client::HelloKeystore
{
public:
    QString problem;
    std::deque<Status> createAnswers;
    std::deque<Status> signAnswers;
    bool signWithoutBytes = false;
    bool holding = false;

    crypto::Bytes credential; // empty: none exists
    int createCalls = 0;
    int signCalls = 0;
    int removeCalls = 0;
    quintptr lastWindow = 0;
    crypto::Bytes lastChallenge;

    static crypto::Bytes signatureOf(const crypto::Bytes& key, const crypto::Bytes& challenge)
    {
        return crypto::blake2b(challenge, key, 64);
    }

    void checkAvailable(std::function<void(QString)> completion) override
    {
        post([completion, answer = problem] { completion(answer); });
    }

    void create(quintptr window, std::function<void(Status)> completion) override
    {
        ++createCalls;
        lastWindow = window;
        const Status status = next(createAnswers);
        if (status == Status::Ok) {
            credential.assign(32, 0);
            crypto::randomBytes(credential);
        }
        post([completion, status] { completion(status); });
    }

    void sign(quintptr window, crypto::Bytes challenge, std::function<void(Signature)> completion) override
    {
        ++signCalls;
        lastWindow = window;
        lastChallenge = challenge;
        Signature signature;
        signature.status = credential.empty() ? Status::NotFound : next(signAnswers);
        if (signature.status == Status::Ok && !signWithoutBytes) {
            signature.bytes = signatureOf(credential, challenge);
        }
        post([completion, signature] { completion(signature); });
    }

    void remove() override
    {
        ++removeCalls;
        credential.clear();
    }

    // Posts the held completions in the order they were asked for.
    void deliver()
    {
        std::vector<std::function<void()>> due;
        due.swap(held);
        for (auto& completion : due) {
            QTimer::singleShot(0, std::move(completion));
        }
    }

private:
    static Status next(std::deque<Status>& answers)
    {
        if (answers.empty()) {
            return Status::Ok;
        }
        const Status status = answers.front();
        answers.pop_front();
        return status;
    }

    void post(std::function<void()> completion)
    {
        if (holding) {
            held.push_back(std::move(completion));
        } else {
            QTimer::singleShot(0, std::move(completion));
        }
    }

    std::vector<std::function<void()>> held;
};

} // namespace qh::test
