// Starting programs through the shell. On Linux every start is recorded in
// the simulated PC's launch record, and a target that is an executable host
// file is really started (docs/simulated-pc.md). Called from any thread.
#pragma once

#include <string>

#include "core/result.h"

namespace platform::shell {

// Hidden SW_HIDE, Normal SW_SHOWNORMAL, Maximized SW_SHOWMAXIMIZED, Shown SW_SHOW.
enum class WindowMode { Hidden, Normal, Maximized, Shown };

// ShellExecuteA(file, verb, parameters, directory, show). Does not wait.
// An empty verb is the default verb; an empty directory the current one.
core::Result<void> Open(const std::string& file, const std::string& verb,
                        const std::string& parameters, const std::string& directory,
                        WindowMode mode);

// ShellExecuteExA with a process handle asked for: starts like Open and, when
// the shell started a process, waits without a time limit for it to end.
// Fails as Open does when the start fails; there is then nothing to wait for.
// On Linux a target that is not an executable host file is only recorded.
core::Result<void> RunAndWait(const std::string& file, const std::string& verb,
                              const std::string& parameters, const std::string& directory,
                              WindowMode mode);

}  // namespace platform::shell
