// MONITOR_SOFTWARE: replaces the list of monitored applications with the
// comma-separated executable names of the message's text. Runs on the serial
// reader thread that dispatched the message.
#pragma once

#include <string>

#include "commands/command.h"

namespace reports {
class SoftwareMonitor;
}

namespace commands {

inline constexpr const char* kMonitorSoftware = "MONITOR_SOFTWARE";

class MonitorSoftwareCommand : public Command {
 public:
  // Works on the service's monitor (reports::ProcessSoftwareMonitor()).
  MonitorSoftwareCommand();
  // Works on `monitor`, which must outlive the command.
  explicit MonitorSoftwareCommand(reports::SoftwareMonitor& monitor);

  // Hands the text unchanged to SetMonitorProcessInfoList, between its log lines.
  void Execute(std::string text) override;

 private:
  reports::SoftwareMonitor* monitor_;  // nullptr: the service's monitor, found when first used
};

}  // namespace commands
