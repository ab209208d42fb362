#include "platform/process_hardening.h"

#include <QTest>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The measures cannot be undone, so they are taken in a child: the test process itself stays
// open to a debugger.
class TestProcessHardening : public QObject
{
    Q_OBJECT

private slots:
    void closesTheProcessToCoreDumpsAndDebuggers()
    {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const bool applied = qh::platform::closeToOtherProcesses();
            rlimit core{1, 1};
            const bool noCore = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
            const bool notDumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
            // Raising the limit again must fail: the hard limit went to zero too.
            const rlimit raised{RLIM_INFINITY, RLIM_INFINITY};
            const bool stays = ::geteuid() == 0 || ::setrlimit(RLIMIT_CORE, &raised) != 0;
            ::_exit((applied ? 0 : 1) | (noCore ? 0 : 2) | (notDumpable ? 0 : 4) | (stays ? 0 : 8));
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        // 1: a call failed, 2: core dumps remain, 4: still dumpable, 8: the limit could be raised again.
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

QTEST_GUILESS_MAIN(TestProcessHardening)
#include "tst_process_hardening.moc"
