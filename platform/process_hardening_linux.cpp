#include "platform/process_hardening.h"

#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace qh::platform {

namespace {
constexpr bool debuggerAllowed = TARNWICK_ALLOW_DEBUGGER != 0;
}

bool closeToOtherProcesses()
{
    // Zero for both limits, so that nothing in the process can raise it again.
    const rlimit noCore{0, 0};
    const bool coreDisabled = ::setrlimit(RLIMIT_CORE, &noCore) == 0;
    // Not dumpable also makes /proc/<pid> root's and refuses ptrace to processes of the same user.
    const bool dumpableCleared = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return coreDisabled && dumpableCleared;
}

void hardenProcess()
{
    if constexpr (debuggerAllowed) {
        qInfo("Process hardening skipped: this build allows a debugger and core dumps");
        return;
    }
    if (!closeToOtherProcesses()) {
        qWarning("Process hardening failed: core dumps or debugger attach may still be possible (%s)",
                 std::strerror(errno));
    }
}

} // namespace qh::platform
