// How the serial link and the interval commands reach the report thread: by
// posting one of its four messages. Start-up binds the poster to the report
// thread's queue; tests bind a recorder. Called from the main thread and the
// serial reader threads.
#pragma once

#include <functional>

#include "reports/report_messages.h"

namespace commands {

using reports::WM_REPORT_HARDWARE;
using reports::WM_REPORT_MEETING;
using reports::WM_REPORT_PROCESS;
using reports::WM_REPORT_SOFTWARE;

// Posts a message to the report thread; an empty poster posts nothing.
using ReportPoster = std::function<void(unsigned message)>;

}  // namespace commands
