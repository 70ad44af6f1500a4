// START_MEETING_APP: starts the installed meeting application named by the
// message's text. Runs on the serial reader thread that dispatched the message.
#pragma once

#include <string>

#include "commands/command.h"

namespace commands {

inline constexpr const char* kStartMeetingApp = "START_MEETING_APP";

class MeetingCommand : public Command {
 public:
  // Starts it and ignores the result (the order given as "pcControl").
  void Execute(std::string text) override;
  // True once the application's file was handed to the shell; the
  // dispatcher answers the result (the order given as "AndroidCMD").
  bool ExecuteWithResult(std::string text) override;
};

}  // namespace commands
