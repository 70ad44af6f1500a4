// The MONITOR_SOFTWARE command.
#include "commands/monitor_software_command.h"

#include "core/log.h"
#include "reports/software_monitor.h"

namespace commands {

MonitorSoftwareCommand::MonitorSoftwareCommand() : monitor_(nullptr) {}

MonitorSoftwareCommand::MonitorSoftwareCommand(reports::SoftwareMonitor& monitor) : monitor_(&monitor) {}

void MonitorSoftwareCommand::Execute(std::string text) {
  core::WriteLog("%s", "Execute  MonitorSoftwareCommand start");
  reports::SoftwareMonitor& monitor = monitor_ != nullptr ? *monitor_ : reports::ProcessSoftwareMonitor();
  monitor.SetMonitorProcessInfoList(text);
  core::WriteLog("%s", "Execute  MonitorSoftwareCommand end");
}

}  // namespace commands
