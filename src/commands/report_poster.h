// How the serial link and the interval commands reach the report thread: by
// posting one of its four messages. Start-up binds the poster to the report
// thread's queue; tests bind a recorder. Called from the main thread and the
// serial reader threads.
#pragma once

#include <functional>

namespace commands {

// The report thread's messages (WM_USER + the report's timer id).
inline constexpr unsigned WM_REPORT_HARDWARE = 1225;  // timer 201
inline constexpr unsigned WM_REPORT_PROCESS = 1226;   // timer 202
inline constexpr unsigned WM_REPORT_SOFTWARE = 1227;  // timer 203
inline constexpr unsigned WM_REPORT_MEETING = 1228;   // timer 204

// Posts a message to the report thread; an empty poster posts nothing.
using ReportPoster = std::function<void(unsigned message)>;

}  // namespace commands
