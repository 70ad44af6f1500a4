// The two report-interval commands.
#include "commands/interval_commands.h"

#include <cctype>
#include <climits>
#include <utility>

#include "core/log.h"
#include "reports/report_intervals.h"

namespace commands {

// Turns a command's text into a report period in seconds and tells the report thread about it.
// Both Execute methods parse with LeadingInteger, drop values at or below their floor, store the
// period and then post the message. Text without leading digits parses as 0 and so changes
// nothing.
int LeadingInteger(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capped at 2147483648, one above INT_MAX, so that "-2147483648" still comes out exactly; the
    // next multiplication by 10 also stays well inside long long. "99999999999" ends as INT_MAX.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

UpdateHardwareIntervalCommand::UpdateHardwareIntervalCommand(ReportPoster poster) : poster_(std::move(poster)) {}

void UpdateHardwareIntervalCommand::Execute(std::string text) {
  core::WriteLog("%s", "Execute  UpdateHardwareIntervalCommand start");
  const int seconds = LeadingInteger(text);
  // 5 is refused and 6 is the smallest period taken; a refusal returns without the end line in the
  // log.
  if (seconds <= kHardwareIntervalFloor) return;
  // Stored before the message: the report thread reads it when it handles the message.
  reports::HardwareReportInterval() = seconds;
  if (poster_) poster_(WM_REPORT_HARDWARE);
  core::WriteLog("%s", "Execute  UpdateHardwareIntervalCommand end");
}

UpdateMonitorIntervalCommand::UpdateMonitorIntervalCommand(ReportPoster poster) : poster_(std::move(poster)) {}

void UpdateMonitorIntervalCommand::Execute(std::string text) {
  core::WriteLog("Execute  UpdateMonitorIntervalCommand start , %s", text.c_str());
  const int seconds = LeadingInteger(text);
  if (seconds <= kMonitorIntervalFloor) {
    core::WriteLog("MonitorInterval to small , %d", seconds);
    return;
  }
  reports::MonitorReportInterval() = seconds;
  // The period is stored before this post, and it stays stored when the poster is empty.
  if (poster_) poster_(WM_REPORT_SOFTWARE);
  core::WriteLog("%s", "Execute  UpdateMonitorIntervalCommand end");
}

}  // namespace commands
