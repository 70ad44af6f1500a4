// CLEAR_SYSTEM_FILE: runs the clean-up batch file installed beside the
// service, hidden, on a thread of its own so that the port it came on keeps
// receiving. Execute runs on the serial reader thread that dispatched it.
#pragma once

#include <string>

#include "commands/command.h"

namespace commands {

inline constexpr const char* kClearSystemFile = "CLEAR_SYSTEM_FILE";
inline constexpr const char* kCleanBatchFile = "cleanGarbage.bat";

class ClearSystemFileCommand : public Command {
 public:
  // The text is not used. Returns at once: the batch file runs and is waited
  // for on a new thread, which logs its end.
  void Execute(std::string text) override;
};

// The batch file's path in the current directory (Windows form), or "" when
// the current directory cannot be read or is longer than 260 characters.
std::string CleanBatchPath();

}  // namespace commands
