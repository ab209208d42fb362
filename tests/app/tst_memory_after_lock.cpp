// What a locked application leaves in its memory, read from outside as a dump would: a program linked
// like the application signs in, opens a vault with two logins, runs the security review (the strength
// script sees each password) and locks; then its memory is searched for the passwords.
#include "support/memory_search.h"
#include "support/server_accounts.h"
#include "support/stand_in_server.h"

#include <QProcess>
#include <QTest>

#include <sodium.h>
#include <string>

using qh::test::findCopiesIn;
using qh::test::MaskedSecret;
using qh::test::SecretCopies;

namespace {

constexpr int runTimeoutMs = 240000; // two Argon2id derivations and the strength script under the sanitizers

std::string plain(const MaskedSecret& secret)
{
    std::string text;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        text.push_back(secret.at(i));
    }
    return text;
}

QByteArray report(const SecretCopies& copies)
{
    return copies.where.join(QStringLiteral("; ")).toUtf8();
}

} // namespace

class TestMemoryAfterLock : public QObject, private qh::test::StandInServer
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    void lockedProcessHoldsNoPassword()
    {
        const MaskedSecret accountPassword(24);
        const MaskedSecret shownItem(20);
        const MaskedSecret neverShownItem(20);
        const MaskedSecret canary(32);
        const QString email = QStringLiteral("after-lock@example.com");
        QString registered = QString::fromStdString(plain(accountPassword));
        QVERIFY(qh::test::server_accounts::signUp(*control, email, registered).isValid());

        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(TARNWICK_AFTER_LOCK_PROGRAM), {server->baseUrl().toString(), email});
        QVERIFY(program.waitForStarted());
        for (const MaskedSecret* secret : {&accountPassword, &shownItem, &neverShownItem, &canary}) {
            std::string line = plain(*secret) + '\n';
            program.write(line.data(), qint64(line.size()));
            sodium_memzero(line.data(), line.size());
        }
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine() || program.state() == QProcess::NotRunning, runTimeoutMs);
        QCOMPARE(program.readLine(), QByteArray("locked\n"));

        // Without this the search could pass by reading nothing of the other process.
        const SecretCopies live = findCopiesIn(int(program.processId()), canary);
        QVERIFY2(live.bytesRead > 0 && live.asBytes > 0, "the program's memory could not be read");

        const struct
        {
            const char* what;
            const MaskedSecret& secret;
        } secrets[] = {{"account password", accountPassword},
                       {"password of the shown item", shownItem},
                       {"password of the item never shown", neverShownItem}};
        QStringList found;
        for (const auto& [what, secret] : secrets) {
            const SecretCopies copies = findCopiesIn(int(program.processId()), secret);
            if (!copies.none()) {
                found << QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(report(copies)));
            }
        }

        program.closeWriteChannel();
        QVERIFY(program.waitForFinished(runTimeoutMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("\n"))));
    }
};

QTEST_GUILESS_MAIN(TestMemoryAfterLock)
#include "tst_memory_after_lock.moc"
