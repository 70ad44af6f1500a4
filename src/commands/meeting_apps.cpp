// Meeting applications: the table, the search for the executable, the
// CHECK_MEETING_APP answer and the start.
#include "commands/meeting_apps.h"

#include <json/value.h>

#include "core/json_text.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace commands {

namespace reg = platform::registry;
using reg::Hive;

// Finds installed meeting applications through the registry, reports them to the mainboard and
// starts one on request. Each table row gives a registry root, up to two keys and the value to
// read; ResolveMeetingAppPath turns that value into an executable path for both CheckMeetingApp
// and StartMeetingApp. Row positions matter: the named rows come first, and the last row is tried
// only after row 0 fails. The functions share no state but this constant table.
const std::array<MeetingApp, kMeetingAppRows> MeetingAppTable = {{
    {"TENCENT_ROOMS", "TencentMeetingRooms.exe", Hive::LocalMachine, "SOFTWARE\\Tencent\\TencentMeetingRooms",
     "SOFTWARE\\WOW6432Node\\Tencent\\TencentMeetingRooms", "InstallRootDir"},
    {"DING_TALK", "DingtalkLauncher.exe", Hive::LocalMachine,
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\钉钉",
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\钉钉", "UninstallString"},
    {"FEISHU", "Feishu.exe", Hive::CurrentUser, "SOFTWARE\\Feishu", "SOFTWARE\\WOW6432Node\\Feishu", "InstallDir"},
    {"MINDLINK", "MindLinker.exe", Hive::LocalMachine, "SOFTWARE\\MindLinker\\MindLinker",
     "SOFTWARE\\WOW6432Node\\MindLinker\\MindLinker", "ActualExePath"},
    {"XYLINK", "XYLinkClient.exe", Hive::LocalMachine,
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5061F5F1-DA85-40AD-9983-14FFB640B098}_is1",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5061F5F1-DA85-40AD-9983-14FFB640B098}_is1",
     "InstallLocation"},
    // "UnistallString" is what that installer writes.
    {"WELINK", "WeLink.exe", Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\WeLink", "",
     "UnistallString"},
    {"ZHUMU", "zhumuClient.exe", Hive::CurrentUser,
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\zhumuClient", "", "UninstallString"},
    {"SmartRoom", "HuaweiMeetingPlatformApp.exe", Hive::LocalMachine,
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SmartRooms",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SmartRooms", "UninstallString"},
    {"TENCENT_ROOMS", "wemeetapp.exe", Hive::LocalMachine,
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\WeMeet",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\WeMeet", "DisplayIcon"},
}};

namespace {

// The registry value buffers: the path read for a start, and the larger one
// of the presence check, whose content is not used.
constexpr std::size_t kPathValueBytes = 256;
constexpr std::size_t kPresenceValueBytes = 1024;

// Success says only that the value can be read; whether it leads to an executable is left to
// ResolveMeetingAppPath. The caller skips empty keys.
bool HasValue(const MeetingApp& app, const char* key) {
  return reg::ReadString(app.root, key, app.valueName, kPresenceValueBytes).ok();
}

// The row's value as the lookup reads it: the first key, else the second.
bool ReadAppValue(const MeetingApp& app, std::string& value) {
  // The second key is tried only when the first is empty or cannot be read. A first value that
  // reads successfully wins even if it is empty.
  if (*app.firstKey != '\0') {
    if (auto v = reg::ReadString(app.root, app.firstKey, app.valueName, kPathValueBytes); v.ok()) {
      value = v.value();
      return true;
    }
  }
  if (*app.secondKey == '\0') return false;
  auto v = reg::ReadString(app.root, app.secondKey, app.valueName, kPathValueBytes);
  if (!v.ok()) return false;
  value = v.value();
  return true;
}

// path is written only on success, so a failed candidate leaves the caller's text untouched.
bool FoundAt(const std::string& candidate, std::string& path) {
  if (!platform::files::Exists(candidate)) return false;
  path = candidate;
  core::WriteLog("_access :%s  ", path.c_str());
  return true;
}

// An index of -1 from FindMeetingApp may be passed in: the range check in ResolveMeetingAppPath
// turns it into false.
bool OpenApp(int index) {
  std::string path;
  if (!ResolveMeetingAppPath(index, path)) return false;
  core::WriteLog("Execute :%s  ", path.c_str());
  // Whether the shell manages to start it is not examined: the file was found.
  platform::shell::Open(path, "", "", "", platform::shell::WindowMode::Shown);
  return true;
}

}  // namespace

int FindMeetingApp(const std::string& key) {
  for (int i = 0; i < kNamedMeetingApps; ++i) {
    if (key == MeetingAppTable[i].key) return i;
  }
  return -1;
}

bool ResolveMeetingAppPath(int index, std::string& path) {
  if (index < 0 || index >= kMeetingAppRows) {
    core::WriteLog("index error:%d", index);
    return false;
  }
  const MeetingApp& app = MeetingAppTable[index];
  std::string value;
  if (!ReadAppValue(app, value)) {
    core::WriteLog("找不到指定路径！");
    return false;
  }
  // A zero byte inside the value would otherwise end up in the middle of the joined paths.
  value = value.substr(0, value.find('\0'));
  if (value.empty()) {
    core::WriteLog("can not open app path:%s ", value.c_str());
    return false;
  }
  const std::string exe = app.executable;
  const std::size_t named = value.find(exe);
  // A value naming the executable behind some folder is taken as the full path: in
  // "C:\Feishu\Feishu.exe" the name is found at index 10. At index 0 there is no folder before it,
  // so the candidates below are tried.
  if (named != std::string::npos && named > 0) {
    path = value;
    core::WriteLog("_access :%s  ", path.c_str());
    return true;
  }
  // back() needs the non-empty value ensured above. "D:\Apps" and "D:\Apps\" both give
  // "D:\Apps\Feishu.exe".
  const std::string inFolder = value.back() == '\\' ? value + exe : value + "\\" + exe;
  if (FoundAt(inFolder, path)) return true;
  // For a value naming another file, the last part is replaced: "C:\WeLink\remove.exe" leads to
  // "C:\WeLink\WeLink.exe".
  const std::size_t slash = value.rfind('\\');
  if (slash != std::string::npos && slash > 0 && FoundAt(value.substr(0, slash) + "\\" + exe, path)) return true;
  core::WriteLog("open app path:%s ; %s failed!", value.c_str(), exe.c_str());
  return false;
}

std::string CheckMeetingApp() {
  Json::Value answer(Json::objectValue);
  answer["dataType"] = "data";
  answer["commandType"] = "AndroidCMD";
  answer["commandItem"] = "CHECK_MEETING_APP";
  // The first append turns this null into an array, so the list stays null when nothing is found.
  answer["list"] = Json::Value(Json::nullValue);
  const auto add = [&answer](const char* key) {
    Json::Value item(Json::objectValue);
    item["name"] = key;
    answer["list"].append(item);
  };
  for (int i = 0; i < kNamedMeetingApps; ++i) {
    const MeetingApp& app = MeetingAppTable[i];
    std::string path;
    bool found = false;
    // A key that holds the value is only a hint: the executable must be found too.
    for (const char* key : {app.firstKey, app.secondKey}) {
      // Testing found first keeps an application with values under both keys from being listed
      // twice. ResolveMeetingAppPath reads the keys again in its own order, so the path need not
      // come from the key at hand.
      if (!found && *key != '\0' && HasValue(app, key) && ResolveMeetingAppPath(i, path)) {
        found = true;
        add(app.key);
      }
    }
    if (!found && i == 0 && ResolveMeetingAppPath(kTencentFallbackRow, path)) {
      found = true;
      add(MeetingAppTable[kTencentFallbackRow].key);
    }
    if (!found) {
      core::WriteLog("can not open find item:i=%d, name:%s,reg32:%s,reg64:%s,key:%s", i, app.key, app.firstKey,
                     app.secondKey, app.valueName);
    }
  }
  const std::string text = core::WriteFastJson(answer);
  core::WriteLog("CheckMeetingApp: %s", text.c_str());
  return text;
}

bool StartMeetingApp(const std::string& key) {
  core::WriteLog("Execute meeting app:%s", key.c_str());
  const int index = FindMeetingApp(key);
  if (OpenApp(index)) return true;
  return index == 0 && OpenApp(kTencentFallbackRow);
}

}  // namespace commands
