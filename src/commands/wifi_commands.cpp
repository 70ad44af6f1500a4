// The wireless adapter orders.
#include "commands/wifi_commands.h"

#include "commands/net_hw_status.h"
#include "core/log.h"

namespace commands {

void DisableWifiCommand::Execute(std::string) {
  core::WriteLog("%s", "Execute  DisableWifiCommand start");
  SetNetHWStatus(1);
  core::WriteLog("%s", "Execute  DisableWifiCommand end");
}

void EnableWifiCommand::Execute(std::string) {
  core::WriteLog("%s", "Execute  EnableWifiCommand start");
  SetNetHWStatus(0);
  core::WriteLog("%s", "Execute  EnableWifiCommand end");
}

}  // namespace commands
