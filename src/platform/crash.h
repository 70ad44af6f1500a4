// Process-wide guards set once at start: the error mode that keeps Windows
// from waiting on its "no disk" and open-file boxes, and a minidump of any
// unhandled exception. The Linux build sets neither: it has no such boxes,
// and a crash there is left to the system (a core file, or the sanitizers'
// report in tests). Called from the main thread before other threads start.
#pragma once

#include <cstdint>
#include <string>

namespace platform::crash {

// The error-mode flags the service sets (the values of SEM_FAILCRITICALERRORS
// and SEM_NOOPENFILEERRORBOX).
inline constexpr std::uint32_t kFailCriticalErrors = 0x0001;
inline constexpr std::uint32_t kNoOpenFileErrorBox = 0x8000;

// Adds both flags to the process's error mode (SetErrorMode) and returns the
// mode then in effect (GetErrorMode). 0 on Linux, which has no error mode.
std::uint32_t SetQuietErrorMode();

// The process's error mode now; 0 on Linux.
std::uint32_t ErrorMode();

// The exit code of a process ended by a C++ exception that left its thread
// (std::terminate). A fault ends the process with its exception code
// (0xC0000005 for an access violation), as Windows itself does.
inline constexpr std::uint32_t kTerminateExitCode = 0xE0000BAD;

// Told the full path of the dump just written (empty when none could be
// written). Runs on a thread of its own, while the faulting thread waits at
// most kNoticeWaitMs for it: a notice that blocks (a lock the faulting thread
// held) cannot keep the process from ending.
using CrashNotice = void (*)(const std::string& dumpPath);
inline constexpr std::uint32_t kNoticeWaitMs = 3000;

// From now on an unhandled exception in any thread, and a std::terminate,
// writes a minidump with the faulting thread's context into `folder` (a
// Windows path ending in a backslash; empty means the current directory) as
// "crash-YYYYMMDD-HHMMSS.dmp" ("-2", "-3", ... before ".dmp" when that name
// is taken), calls `notice`, and ends the process with a non-zero code. On
// Linux nothing is installed.
void InstallCrashDumps(const std::string& folder, CrashNotice notice);

}  // namespace platform::crash
