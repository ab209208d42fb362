#pragma once

#include "support/controller_fixture.h"

#include <QTest>

#include <memory>

namespace qh::test {

// Asks the store to sync and waits until it has: a fresh download from the server.
inline bool synced(Running& app)
{
    bool done = false;
    app.controller->store().refresh([&done] { done = true; });
    return QTest::qWaitFor([&done] { return done; }, slowMs);
}

// One account opened on device A and the same account unlocked on device B, as a person with
// two computers has it: what one saves, the other reads back from the server.
struct TwoDevices
{
    Device deviceA;
    Device deviceB;
    std::unique_ptr<Running> a;
    std::unique_ptr<Running> b;
    QString email;

    // Empty on success, else what went wrong.
    QString open(const QUrl& server, BlockingHttp& control, const QString& accountEmail)
    {
        email = accountEmail;
        a = std::make_unique<Running>(deviceA, server);
        if (const QString problem = a->openNewVault(control, email); !problem.isEmpty()) {
            return problem;
        }
        b = std::make_unique<Running>(deviceB, server);
        b->controller->start();
        if (const QString problem = b->signIn(email); !problem.isEmpty()) {
            return problem;
        }
        if (!QTest::qWaitFor([this] { return b->phase() == client::Phase::Locked; }, slowMs)) {
            return QStringLiteral("device B did not reach the unlock page");
        }
        if (const QString problem = b->unlock(testMasterPassword); !problem.isEmpty()) {
            return problem;
        }
        return synced(*b) ? QString() : QStringLiteral("device B did not sync");
    }
};

} // namespace qh::test
