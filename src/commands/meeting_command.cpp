// The meeting-application command over the lookup of meeting_apps.
#include "commands/meeting_command.h"

#include "commands/meeting_apps.h"

namespace commands {

void MeetingCommand::Execute(std::string text) { ExecuteWithResult(std::move(text)); }

bool MeetingCommand::ExecuteWithResult(std::string text) { return StartMeetingApp(text); }

}  // namespace commands
