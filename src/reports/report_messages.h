// The report thread's four messages, WM_USER plus the report's timer id.
// Shared by the report thread, the serial link and the interval commands.
#pragma once

namespace reports {

constexpr unsigned kWmUser = 0x0400;
constexpr unsigned WM_REPORT_HARDWARE = kWmUser + 201;  // 1225
constexpr unsigned WM_REPORT_PROCESS = kWmUser + 202;   // 1226
constexpr unsigned WM_REPORT_SOFTWARE = kWmUser + 203;  // 1227
constexpr unsigned WM_REPORT_MEETING = kWmUser + 204;   // 1228

}  // namespace reports
