// Processes: snapshots, termination, the service's own executable, and the
// figures the process report reads of each process. On Linux these are the
// real processes from /proc. Called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform::process {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parentPid = 0;
  std::string exeName;  // executable file name without folder, e.g. "SoftShortcuts.exe"
};

// All processes in the system's order. As a Tool Help snapshot does, the
// first entry is the idle process (pid 0) on both builds.
base::Result<std::vector<ProcessEntry>> Snapshot();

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
base::Result<void> ForceKillTree(std::uint32_t pid);

// The full Windows path of the running executable (at most 260 characters).
base::Result<std::string> OwnExecutablePath();

// The process's own id.
std::uint32_t CurrentPid();

// Ends the process at once with exitCode, as ExitProcess does: every thread
// stops with it, nothing else is cleaned up.
[[noreturn]] void ExitNow(std::uint32_t exitCode);

// The number of logical processors of the machine (GetSystemInfo), at least 1.
int LogicalProcessorCount();

// One reading of a process's processor time.
struct CpuReading {
  std::uint64_t processTime = 0;  // kernel + user time, 100 ns units
  std::uint64_t readingTime = 0;  // when it was read: platform::clock::MonotonicTime(), 100 ns units
  // When the process started (Windows: its creation time; Linux: its start
  // in clock ticks after boot). Two readings of one id with different start
  // times are of two processes: the first ended and its id was given again.
  std::uint64_t startTime = 0;
};

// Opens the process with limited query-information access, takes the
// monotonic time and reads the process's times. Fails for pid 0, when the process cannot
// be opened, has ended (its exit code is no longer STILL_ACTIVE; on Linux, a
// zombie) or its times cannot be read.
base::Result<CpuReading> ReadCpuTimes(std::uint32_t pid);

// A process opened for query-information and memory-read access. The handle
// stays bound to the process it opened: once that process has ended, its
// queries fail, also when a new process has been given the same id. Closed
// by the destructor. Used by one thread at a time.
class QueryHandle {
 public:
  // Fails when the process does not exist or may not be opened (the idle and
  // system processes, protected processes, other accounts' processes).
  static base::Result<QueryHandle> Open(std::uint32_t pid);

  QueryHandle(QueryHandle&& other) noexcept;
  QueryHandle& operator=(QueryHandle&& other) noexcept;
  QueryHandle(const QueryHandle&) = delete;
  QueryHandle& operator=(const QueryHandle&) = delete;
  ~QueryHandle();

  // The working set in bytes (GetProcessMemoryInfo's basic counters; on
  // Linux the resident size).
  base::Result<std::uint64_t> WorkingSetBytes() const;

  // The Windows path of the process's main executable, at most 259
  // characters (GetModuleFileNameExA into a 260-character buffer).
  base::Result<std::string> MainModulePath() const;

 private:
  explicit QueryHandle(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a HANDLE, or a descriptor of the process's /proc folder
  // Linux: the process's pid and start ticks, which tell whether a file the
  // process snapshot keeps open is still this process's.
  std::uint32_t pid_ = 0;
  unsigned long long startTime_ = 0;
};

}  // namespace platform::process
