// The report periods in seconds (default 300). Written by the interval
// commands on a serial reader thread, read by the report thread.
#pragma once

#include <atomic>

namespace reports {

std::atomic<int>& HardwareReportInterval();
std::atomic<int>& MonitorReportInterval();

}  // namespace reports
