// Storage of the report periods.
#include "reports/report_intervals.h"

namespace reports {

std::atomic<int>& HardwareReportInterval() {
  static std::atomic<int> seconds{300};
  return seconds;
}

std::atomic<int>& MonitorReportInterval() {
  static std::atomic<int> seconds{300};
  return seconds;
}

}  // namespace reports
