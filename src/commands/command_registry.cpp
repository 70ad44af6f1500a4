// The command table and the process's registry.
#include "commands/command_registry.h"

#include <utility>

#include "commands/clear_system_file_command.h"
#include "commands/interval_commands.h"
#include "commands/meeting_command.h"
#include "commands/monitor_software_command.h"
#include "commands/wifi_commands.h"

namespace commands {

Command* CommandRegistry::Lookup(std::string_view name) const {
  auto it = table_.find(name);
  return it != table_.end() ? it->second.get() : nullptr;
}

std::vector<std::string> CommandRegistry::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : table_) names.push_back(entry.first);
  return names;
}

CommandRegistry::Table StandardCommands(ReportPoster poster) {
  CommandRegistry::Table table;
  table.emplace(kDisableWifi, std::make_unique<DisableWifiCommand>());
  table.emplace(kEnableWifi, std::make_unique<EnableWifiCommand>());
  table.emplace(kClearSystemFile, std::make_unique<ClearSystemFileCommand>());
  table.emplace(kUpdateHardwareInterval, std::make_unique<UpdateHardwareIntervalCommand>(poster));
  table.emplace(kUpdateMonitorInterval, std::make_unique<UpdateMonitorIntervalCommand>(poster));
  table.emplace(kStartMeetingApp, std::make_unique<MeetingCommand>());
  table.emplace(kMonitorSoftware, std::make_unique<MonitorSoftwareCommand>());
  return table;
}

CommandRegistry& ProcessCommandRegistry(ReportPoster poster) {
  // A function-local static: made once even when two reader threads ask at
  // the same moment, and never destroyed while the process runs.
  static CommandRegistry registry(StandardCommands(std::move(poster)));
  return registry;
}

}  // namespace commands
