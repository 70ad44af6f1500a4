// The meeting state report.
#include "reports/meeting_state.h"

#include <json/value.h>

#include "core/json_text.h"
#include "core/log.h"
#include "core/process_helpers.h"

namespace reports {

namespace windows = platform::desktop_windows;

// Decides whether a watched program has a usable window and reports changes of that answer.
// ReportMeetingState runs FindMeetingWindow over its names, compares the result with the state it
// keeps, and sends a message only when they differ. System access goes through the three functions
// in MeetingLookups, which this function binds to the real process and window queries.
MeetingLookups SystemMeetingLookups() {
  MeetingLookups lookups;
  lookups.findProcess = [](const std::string& name) -> std::optional<std::uint32_t> {
    std::uint32_t pid = 0;
    if (!core::FindProcessByName(name, pid)) return std::nullopt;
    return pid;
  };
  lookups.findWindow = core::FindProcessWindow;
  lookups.windowRect = [](windows::WindowId window) { return windows::WindowRect(window).value_or(windows::Rect{}); };
  return lookups;
}

bool FindMeetingWindow(const std::vector<std::string>& names, const MeetingLookups& lookups) {
  for (const auto& name : names) {
    const auto pid = lookups.findProcess(name);
    // A program that is not running is passed over without a log line.
    if (!pid) continue;
    const windows::WindowId window = lookups.findWindow(*pid);
    if (window == 0) {
      core::WriteLog("process:%s hwnd is null", name.c_str());
      continue;
    }
    const windows::Rect r = lookups.windowRect(window);
    core::WriteLog("process %s rect left:%d,right:%d,top:%d,bottom:%d", name.c_str(), static_cast<int>(r.left),
                   static_cast<int>(r.right), static_cast<int>(r.top), static_cast<int>(r.bottom));
    // An all-zero rectangle, which also stands for a failed read, does not count, and the search
    // moves on to the next name.
    if (r.right != 0 && r.bottom != 0) return true;
  }
  return false;
}

std::string MeetingStateText(bool started) {
  return core::WriteFastJson(core::DataMessage("pcControl", started ? kMeetingStarted : kMeetingStopped));
}

MeetingState::MeetingState(std::vector<std::string> names, MeetingLookups lookups)
    : names_(std::move(names)), lookups_(std::move(lookups)) {}

void MeetingState::ReportMeetingState(const std::function<void(std::string)>& send) {
  const bool started = FindMeetingWindow(names_, lookups_);
  // The initial -1 equals neither 0 nor 1, so the first check sends even when no meeting is found.
  if ((started ? 1 : 0) == state_) return;
  const std::string text = MeetingStateText(started);
  send(text);
  core::WriteLog("write uart:%s", text.c_str());
  // The state changes only after send has returned; the next check with the same answer then stays
  // silent.
  state_ = started ? 1 : 0;
}

}  // namespace reports
