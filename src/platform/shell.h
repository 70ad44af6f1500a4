// Starting programs through the shell. On Linux every start is recorded in
// the simulated PC's launch record, and a target that is an executable host
// file is really started (docs/simulated-pc.md). Called from any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace platform::shell {

// How the started program's window is shown: SW_HIDE, SW_SHOWNORMAL (shown
// and restored to its normal size), SW_SHOWMAXIMIZED, or SW_SHOW (shown in
// its current size and position).
enum class WindowMode { Hidden, Normal, Maximized, Shown };

// ShellExecuteA(file, verb, parameters, directory, show). Does not wait.
// An empty verb is the default verb; an empty directory the current one.
base::Result<void> Open(const std::string& file, const std::string& verb,
                        const std::string& parameters, const std::string& directory,
                        WindowMode mode);

// ShellExecuteExA with a process handle asked for: starts like Open and, when
// the shell started a process, waits without a time limit for it to end.
// Fails as Open does when the start fails; there is then nothing to wait for.
// On Linux a target that is not an executable host file is only recorded.
base::Result<void> RunAndWait(const std::string& file, const std::string& verb,
                              const std::string& parameters, const std::string& directory,
                              WindowMode mode);

// WinExec(commandLine, show) with the thread's WOW64 file-system redirection
// switched off for the start (so that a 32-bit process finds the 64-bit
// system's own programs) and switched on again if switching off succeeded.
// The program is found through the system search path; does not wait.
// On Linux the start is recorded with the verb "winexec", the command line's
// first word as the file and the rest as the parameters.
base::Result<void> RunNative(const std::string& commandLine, WindowMode mode);

}  // namespace platform::shell
