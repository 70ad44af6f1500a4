// The meeting state report: whether one of the known meeting applications
// shows a window of its own, told to the mainboard when the answer changes
// (and at the first check). Runs on the report thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_windows.h"

namespace reports {

// The executables watched, in the order they are looked at.
inline constexpr std::array<const char*, 9> MeetingProcessNames = {
    "TencentMeetingRooms.exe", "DingTalk.exe",     "Feishu.exe",
    "MindLinker.exe",          "XYLinkClient.exe", "WeLink.exe",
    "zhumuClient.exe",         "HuaweiMeetingPlatformApp.exe", "wemeetapp.exe"};

inline constexpr const char* kMeetingStarted = "MEETING_STARTED";
inline constexpr const char* kMeetingStopped = "MEETING_STOPED";  // the mainboard's spelling

// How the check sees the PC; the service binds these to the process snapshot
// and the desktop's windows, tests to plain data.
struct MeetingLookups {
  // The id of the first process of exactly that name, or empty.
  std::function<std::optional<std::uint32_t>(const std::string& name)> findProcess;
  // The process's first visible top-level window without an owner, or 0.
  std::function<platform::desktop_windows::WindowId(std::uint32_t pid)> findWindow;
  // The window's rectangle in screen coordinates; a failed read counts as all 0.
  std::function<platform::desktop_windows::Rect(platform::desktop_windows::WindowId)> windowRect;
};

// The service's lookups: FindProcessByName, FindProcessWindow, GetWindowRect.
MeetingLookups SystemMeetingLookups();

// Looks at the names in order and stops at the first whose process has a
// window with a right and a bottom edge other than 0. Logs "process:%s hwnd is
// null" for a running name without a window and the rectangle of every window
// looked at.
bool FindMeetingWindow(const std::vector<std::string>& names, const MeetingLookups& lookups);

// The message for a state: {"commandItem":"MEETING_STARTED" or
// "MEETING_STOPED","commandType":"pcControl","dataType":"data"} and a line feed.
std::string MeetingStateText(bool started);

// The state last reported: -1 none yet, 0 stopped, 1 started. The service's
// one belongs to its report thread's meeting slot.
class MeetingState {
 public:
  explicit MeetingState(std::vector<std::string> names = {MeetingProcessNames.begin(), MeetingProcessNames.end()},
                        MeetingLookups lookups = SystemMeetingLookups());

  // Checks, and when the answer differs from the state last reported, sends
  // the message, logs "write uart:%s" and keeps the new state (whatever
  // became of the send).
  void ReportMeetingState(const std::function<void(std::string)>& send);

  int value() const { return state_; }

 private:
  std::vector<std::string> names_;
  MeetingLookups lookups_;
  int state_ = -1;
};

}  // namespace reports
