// Processes: snapshots, termination, the service's own executable.
// On Linux these are the real processes from /proc. Called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace platform::process {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parentPid = 0;
  std::string exeName;  // executable file name without folder, e.g. "SoftShortcuts.exe"
};

// All processes in the system's order. As a Tool Help snapshot does, the
// first entry is the idle process (pid 0) on both builds.
core::Result<std::vector<ProcessEntry>> Snapshot();

enum class TerminateOutcome {
  Terminated,       // the process was opened and TerminateProcess succeeded
  OpenFailed,       // the process could not be opened with terminate access
  TerminateFailed,  // opened, but terminating it failed
};

// Opens the process with terminate access and ends it with exitCode. Returns
// once the process has stopped running, or at once when it could not be ended.
TerminateOutcome Terminate(std::uint32_t pid, std::uint32_t exitCode);

// Forced kill of the process and its children: "taskkill /F /PID <pid> /T"
// carried out hidden by the command interpreter. Does not wait for it.
core::Result<void> ForceKillTree(std::uint32_t pid);

// The full Windows path of the running executable (at most 260 characters).
core::Result<std::string> OwnExecutablePath();

// The process's own id.
std::uint32_t CurrentPid();

// Ends the process at once with exitCode, as ExitProcess does: every thread
// stops with it, nothing else is cleaned up.
[[noreturn]] void ExitNow(std::uint32_t exitCode);

}  // namespace platform::process
