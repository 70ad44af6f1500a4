// The start-up sequence of the service.
#include "service/startup.h"

#include <cstdint>
#include <cstdio>

#include "actions/audio_volume.h"
#include "actions/on_screen_keyboard.h"
#include "actions/resolution.h"
#include "actions/screen_capture.h"
#include "actions/system_info.h"
#include "commands/command_registry.h"
#include "commands/update_files.h"
#include "core/log.h"
#include "core/process_helpers.h"
#include "hid/channels.h"
#include "hid/dispatch_tv_report.h"
#include "hid/whiteboard_paths.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "reports/report_thread.h"
#include "reports/software_monitor.h"
#include "serial/serial_link.h"
#include "server/client_locks.h"
#include "server/client_list.h"
#include "server/socket_server.h"
#include "service/crash_dumps.h"
#include "service/main_loop.h"

namespace service {

using core::FindProcessByName;
using core::GetFileVersionString;
using core::Is64BitOS;
using core::IsNative64Bit;
using core::WriteLog;
using hid::Paths;

namespace {

// Brings the service up in a fixed order, then gives the main thread to the main loop for good.
// The instance mutex comes first, so a second instance leaves before it can end a process or open
// a link. ReadNotebookPaths and FindStarterPath fill the shared Paths() record, which the main
// loop reads, so both must run before the loop is built. A lookup that fails leaves its path
// empty, and the loop's checks take an empty path as not installed.
constexpr const char* kNotebookKey = "SOFTWARE\\SMART Technologies\\Notebook Software\\Install Information";
// On 64-bit Windows the uninstall entries of 32-bit programs lie under WOW6432Node, which this key
// spells out.
constexpr const char* kStarterKey64 =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86}_is1";
constexpr const char* kStarterKey32 =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86}_is1";
constexpr std::size_t kPathBuffer = 256;

// Keeps at most 255 characters, as a 256-byte buffer with its terminator would: 255 pass
// unchanged, 260 lose their last five.
std::string Cut(const std::string& s) { return s.size() < kPathBuffer ? s : s.substr(0, kPathBuffer - 1); }

}  // namespace


void LogStartLines() {
  WriteLog("%s", "========= VarnelService Start =========");
  WriteLog("%s", IsNative64Bit() ? "System is X64" : "System is X86");
}

static void LogVersion() {
  std::string version;
  auto self = platform::process::OwnExecutablePath();
  // When the own path cannot be found, the line is still logged, with nothing after the colon.
  if (self) GetFileVersionString("FileVersion", self.value(), version);
  WriteLog("Current VarnelService version is : %s", version.c_str());
}

void RemoveCollector(const std::string& exeName) {
  std::uint32_t pid = 0;
  if (!FindProcessByName(exeName, pid)) return;
  WriteLog("collectService is runing and pid is %d, kill it !", static_cast<int>(pid));
  bool gone = false;
  // Success is judged by searching for the name again, not by the outcome of the call. Only
  // OpenFailed skips that search and goes straight to the fall-back.
  if (platform::process::Terminate(pid, 0) != platform::process::TerminateOutcome::OpenFailed) {
    std::uint32_t again = 0;
    if (!FindProcessByName(exeName, again)) {
      gone = true;
    } else {
      // The name was found again, perhaps as another process, so the fall-back must aim at the id
      // seen last.
      pid = again;
    }
  }
  if (!gone) {
    WriteLog("%s", "kill failed, then taskkill it!");
    platform::process::ForceKillTree(pid);
  }
  std::uint32_t last = 0;
  // A third search decides the success line; if the name is still found, nothing more is logged.
  if (!FindProcessByName(exeName, last)) WriteLog("%s", "kill collectService success!");
}

void ReadNotebookPaths() {
  auto& paths = Paths();
  // Cleared before the lookup, so the early return below cannot leave paths from an earlier call.
  paths.NotebookProgramPath.clear();
  paths.SmartShortcutsPath.clear();
  auto folder = platform::registry::ReadString(platform::registry::Hive::LocalMachine, kNotebookKey,
                                               "NotebookExePath", kPathBuffer);
  if (!folder) return;
  paths.SmartShortcutsPath = Cut(folder.value() + "\\SmartShortcuts.exe");
  paths.NotebookProgramPath = Cut(folder.value() + "\\Notebook.exe");
}

void FindStarterPath() {
  using platform::registry::View;
  auto& paths = Paths();
  paths.StarterPath.clear();
  bool is64 = Is64BitOS();
  const char* key = is64 ? kStarterKey64 : kStarterKey32;
  // Key and view belong together: the 64-bit view with the WOW6432Node key, the 32-bit view with
  // the plain one. Change one only with the other.
  View view = is64 ? View::View64 : View::View32;
  if (!platform::registry::KeyExists(platform::registry::Hive::LocalMachine, key, view)) return;
  Is64BitOS();
  auto location = platform::registry::ReadString(platform::registry::Hive::LocalMachine, key,
                                                 "InstallLocation", kPathBuffer, view);
  // Inno Setup keeps the folder with its trailing backslash.
  if (location && location.value().size() > 2) paths.StarterPath = Cut(location.value() + "Starter.exe");
}

void CreateHardwareFolder() {
  if (platform::files::MakeDirectory(kHardwareFolder)) platform::files::SetHidden(kHardwareFolder, true);
}

// What the serial link starts and stops with it: the report thread, and the
// monitored-application list with its watch thread.
static serial::LinkServices SerialLinkServices() {
  serial::LinkServices services;
  // The report thread gets the link's own send function, so what it reports goes out over the
  // serial link.
  services.startReportThread = [] { reports::StartReportThread(serial::SendToMainboard); };
  services.postReportMessage = reports::PostReportMessage;
  services.stopReportThread = reports::StopReportThread;
  services.startProcessWatch = [] {
    // Loaded first, so that the watch thread starts with its list in place.
    reports::LoadMonitorProcessInfoList();
    reports::StartProcessWatchThread();
  };
  services.stopProcessWatch = reports::StopProcessWatchThread;
  return services;
}

int ServiceMain() {
  // Before anything touches a drive: a removable drive without its medium
  // must fail the call, not wait for a box nobody sees.
  SetProcessErrorMode();
  platform::memory::SetUpForService();
  if (!platform::instance::AcquireNamedMutex(kInstanceMutexName)) return 0;
  LogStartLines();
  // The first log line has resolved the log folder, where the dumps go.
  InstallCrashHandling();
  server::ClientListLock();
  server::RelayLock();
  LogVersion();
  RemoveCollector();
  commands::CleanUpLastUpdate();
  // The registry is made before any reader thread can dispatch to it.
  commands::ProcessCommandRegistry(reports::PostReportMessage);
  serial::StartSerialLink(SerialLinkServices());
  ReadNotebookPaths();
  FindStarterPath();
  // The PC actions of the TV commands, handed to the dispatcher before the loop runs.
  hid::SetTvCommandActions({actions::MakeScreenshotPath, actions::CaptureScreenshot, actions::SwitchResolution,
                            actions::ShowOnScreenKeyboard, actions::ApplyVolumeRequest});
  // The mainboard's 0x70 data reaches the local clients through the server.
  hid::SetTvRelayTarget(server::ClientRelayTarget());
  MainLoop loop(platform::files::Exists(Paths().StarterPath));
  actions::LogSystemInfo();
  CreateHardwareFolder();
  server::StartSocketServer();
  hid::StartDeviceNotificationThread();
  loop.Run();
  return 0;
}

}  // namespace service
