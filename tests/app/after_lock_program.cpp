// Linked like the application, for tst_memory_after_lock: signs in to the stand-in server, opens a
// new vault with two logins, runs the security review, locks, and then waits for its memory to be
// read. Left open to that reading: the application's process hardening is the one step it skips.
//
// Arguments: the server's base URL and the account's e-mail. Standard input brings, one a line,
// the account password, the two item passwords and a canary that stays in live memory so the
// reader can show it sees this process. "locked" on standard output means: read now. The program
// ends when standard input closes.
#include "bridge-common/qt_wipe.h"
#include "client/security/watchtower_scan.h"
#include "crypto/initialize.h"
#include "support/controller_fixture.h"

#include <QCoreApplication>
#include <QTest>

#include <array>
#include <cstdio>
#include <sodium.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qh::client;
using qh::test::Device;
using qh::test::Running;
using qh::test::slowMs;

namespace {

int fail(const char* step)
{
    std::fprintf(stderr, "after_lock_program: %s\n", step);
    return 1;
}

// The lines of standard input up to the fourth newline, read into a buffer of the program's own
// that it zeroes, so that no stdio buffer keeps them.
std::vector<std::string> readSecrets()
{
    std::array<char, 512> buffer{};
    std::size_t filled = 0;
    int lines = 0;
    while (lines < 4 && filled < buffer.size()) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data() + filled, 1);
        if (got <= 0) {
            break;
        }
        if (buffer[filled] == '\n') {
            ++lines;
        }
        ++filled;
    }
    std::vector<std::string> secrets(4);
    std::size_t line = 0;
    for (std::size_t i = 0; i < filled && line < secrets.size(); ++i) {
        if (buffer[i] == '\n') {
            ++line;
        } else {
            secrets[line].push_back(buffer[i]);
        }
    }
    sodium_memzero(buffer.data(), buffer.size());
    return secrets;
}

void wipe(std::string& text)
{
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

bool createLogin(VaultStore& store, const char* name, std::string& password)
{
    qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
    payload.setString("name", std::string(name));
    std::optional<std::string> value = password;
    payload.setString("password", value);
    wipe(*value);
    wipe(password);
    std::optional<bool> created;
    store.createItem(payload, qh::vault::ItemType::Login, std::nullopt, false,
                     [&created](Result<VaultItem> result) { created = result.ok(); });
    return QTest::qWaitFor([&] { return created.has_value(); }, slowMs) && *created;
}

} // namespace

int main(int argc, char** argv)
{
    qh::crypto::ensureInitialized();
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        return fail("usage: after_lock_program <server URL> <e-mail>");
    }
    const QUrl server(QString::fromLocal8Bit(argv[1]));
    const QString email = QString::fromLocal8Bit(argv[2]);
    std::vector<std::string> secrets = readSecrets();
    const std::string canary = secrets[3];
    wipe(secrets[3]);

    int status = 0;
    {
        Device device;
        Running app(device, server);
        AppController& controller = *app.controller;
        controller.start();

        QString accountPassword = QString::fromStdString(secrets[0]);
        wipe(secrets[0]);
        std::optional<std::optional<AccountError>> signedIn;
        controller.signIn(email, accountPassword,
                          [&signedIn](std::optional<AccountError> error) { signedIn = std::move(error); });
        wipe(accountPassword);
        if (!QTest::qWaitFor([&] { return signedIn.has_value(); }, slowMs) || signedIn->has_value()) {
            return fail("sign-in failed");
        }
        if (!QTest::qWaitFor([&] { return app.phase() == Phase::NeedsSetup; }, slowMs)) {
            return fail("no setup phase");
        }
        if (!app.createVault(qh::test::testMasterPassword).isEmpty() ||
            !QTest::qWaitFor([&] { return !controller.store().syncing(); }, slowMs)) {
            return fail("vault not created");
        }
        // The first one stands for an item the user opened, the second for one never shown or copied:
        // only the review reads it.
        if (!createLogin(controller.store(), "Shown", secrets[1]) ||
            !createLogin(controller.store(), "Never shown", secrets[2])) {
            return fail("items not created");
        }

        WatchtowerScan& review = controller.watchtower();
        review.scan(true);
        if (!QTest::qWaitFor([&] { return !review.running() && review.report().has_value(); }, slowMs) ||
            review.report()->checked != 2) {
            return fail("review did not finish");
        }

        controller.lock(QString());
        if (app.phase() != Phase::Locked) {
            return fail("not locked");
        }
        // What runs after a lock (the strength script's thread, late replies) has long ended when
        // someone reads the memory of a locked application; the audit's dump was taken 3 s after.
        QTest::qWait(3000);

        std::fputs("locked\n", stdout);
        std::fflush(stdout);
        char ignored = 0;
        while (::read(STDIN_FILENO, &ignored, 1) > 0) {
        }
        status = canary.empty() ? 1 : 0; // keeps the canary alive until now
    }
    return status;
}
