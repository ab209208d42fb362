#pragma once

namespace qh::platform {

// Keeps other processes of the same user out of the application's memory, where the vault's
// keys and items lie decrypted: no core dump, no ptrace attach, no reading of /proc/<pid>/mem.
// Called first thing in main, before any secret exists.

// Applies closeToOtherProcesses() unless the build allows a debugger (TARNWICK_ALLOW_DEBUGGER);
// logs one line when the process stays open.
void hardenProcess();

// False when the system refused either measure.
bool closeToOtherProcesses();

} // namespace qh::platform
