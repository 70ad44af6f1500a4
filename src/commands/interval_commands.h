// UPDATE_HARDWARE_INTERVAL and UPDATE_MONITOR_INTERVAL: set a report period
// and have the report thread run that report and re-arm its timer. Run on
// the serial reader thread that dispatched the message.
#pragma once

#include <string>

#include "commands/command.h"
#include "commands/report_poster.h"

namespace commands {

inline constexpr const char* kUpdateHardwareInterval = "UPDATE_HARDWARE_INTERVAL";
inline constexpr const char* kUpdateMonitorInterval = "UPDATE_MONITOR_INTERVAL";

// Smallest values are one above these.
inline constexpr int kHardwareIntervalFloor = 5;
inline constexpr int kMonitorIntervalFloor = 3;

// The leading decimal integer of a text, read as atoi reads it (leading white
// space and a sign allowed, stops at the first non-digit, no digits give 0),
// but saturating at the limits of int instead of overflowing.
int LeadingInteger(const std::string& text);

class UpdateHardwareIntervalCommand : public Command {
 public:
  explicit UpdateHardwareIntervalCommand(ReportPoster poster);
  // Above 5 seconds: stores the interval, then posts WM_REPORT_HARDWARE.
  void Execute(std::string text) override;

 private:
  ReportPoster poster_;
};

class UpdateMonitorIntervalCommand : public Command {
 public:
  explicit UpdateMonitorIntervalCommand(ReportPoster poster);
  // Above 3 seconds: stores the interval, then posts WM_REPORT_SOFTWARE.
  void Execute(std::string text) override;

 private:
  ReportPoster poster_;
};

}  // namespace commands
