// The meeting applications the mainboard can ask for: which are installed
// (looked up through the registry) and starting one through the shell. Called
// on the serial reader thread that dispatched the request; the table is
// read-only, so any thread may call these at the same time.
#pragma once

#include <array>
#include <string>

#include "platform/registry.h"

namespace commands {

struct MeetingApp {
  const char* key;         // the name the mainboard uses, e.g. "FEISHU"
  const char* executable;  // the executable file name looked for
  platform::registry::Hive root;
  const char* firstKey;   // tried first; "" means no key
  const char* secondKey;  // tried when the first gives nothing; "" means no key
  const char* valueName;  // the string value read under the key
};

// Rows 0 to 7 are the applications the mainboard can name. Row 8 shares row
// 0's key and only stands in for it: the meeting client that is used when the
// meeting-room application of row 0 is not installed.
constexpr int kMeetingAppRows = 9;
constexpr int kNamedMeetingApps = 8;
constexpr int kTencentFallbackRow = 8;
extern const std::array<MeetingApp, kMeetingAppRows> MeetingAppTable;

// The row among 0 to 7 whose key equals `key` exactly (case-sensitive, same
// length); -1 when there is none.
int FindMeetingApp(const std::string& key);

// Finds the executable of row `index` from its registry value: a folder
// holding it, the executable's own path (used as stored, without testing that
// it exists), or a file in its folder (an uninstaller). True with `path` set
// to the file to start; false (path untouched) when the row does not exist,
// the registry has no readable value, or no candidate exists. Logs each outcome.
bool ResolveMeetingAppPath(int index, std::string& path);

// The complete CHECK_MEETING_APP answer, line feed included:
// {"commandItem":"CHECK_MEETING_APP","commandType":"AndroidCMD","dataType":"data","list":...}
// "list" holds {"name": key} for each installed application in table order,
// each key at most once (the stand-in row reports as "TENCENT_ROOMS"), and is
// null when none is found. Logs the text, and each application not found.
std::string CheckMeetingApp();

// What START_MEETING_APP does with its text: looks the key up among rows 0 to
// 7 (row 0 falling back to row 8) and hands the executable to the shell to
// open with the default verb, shown normally. True when an executable was
// found and handed over (whether the shell then starts it is not examined);
// false for an unknown key or an application that is not installed.
bool StartMeetingApp(const std::string& key);

}  // namespace commands
