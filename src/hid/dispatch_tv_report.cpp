// The rows of the TV command channel, tested in order; the first that matches acts.
#include "hid/dispatch_tv_report.h"

#include <cstdio>
#include <utility>

#include "core/log.h"
#include "core/process_helpers.h"
#include "hid/android_status_bar.h"
#include "hid/channels.h"
#include "hid/process_scan.h"
#include "platform/clock.h"
#include "platform/desktop_windows.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace hid {

using core::WriteHexLog;
using core::WriteLog;
using core::WriteTaggedLog;

namespace {

// Carries out the commands that arrive as reports on the TV channel. DispatchTvReport first offers
// a report to HandleCommandRow, whose matching rows act and end the work; what is left goes
// through the keyboard and volume rows and then the relay test, which passes reports with 0x70 in
// byte 4 to the clients. Screenshots, resolution, keyboard and volume are done by callbacks held
// in Actions(), which SetTvCommandActions fills. Replies are built in the caller's buffer, so a
// report can come back changed.
constexpr std::size_t kValueBuffer = 256;

TvCommandActions& Actions() {
  static TvCommandActions actions;
  return actions;
}

TvRelayTarget& RelayTarget() {
  static TvRelayTarget target;
  return target;
}

bool SettleTimePassed() {
  const auto& last = RelayTarget().lastClientConnectTick;
  return !ClientConnectedRecently(platform::clock::TickCount(), last ? last() : 0);
}

void HexLogZero(const char* tag) { WriteHexLog(tag, kHexZero, 2); }

// 1 when the picture was saved, else 0: a capture that could not be written
// (no medium, a write-protected stick, a full disk) is not reported as saved.
std::uint8_t TakeScreenshot() {
  HexLogZero("收到截屏指令");
  const auto& actions = Actions();
  // Calling an empty std::function throws, so each callback is tested first; without a path maker
  // the path stays empty and the result is 0.
  std::string path = actions.makeScreenshotPath ? actions.makeScreenshotPath() : std::string();
  if (path.empty() || !actions.captureScreenshot) return 0;
  return actions.captureScreenshot(path) ? 1 : 0;
}

void SwitchResolution() {
  HexLogZero("收到切换分辨率指令");
  if (Actions().switchResolution) Actions().switchResolution();
}

void WriteReply(const HidReport& report) {
  HexLogZero("发送USB指令");
  char text[100];
  // The report is sent here, inside the argument list; the result of Write goes only into the log
  // text.
  std::snprintf(text, sizeof text, "返回：%d", TvChannel().Write(report));
  WriteTaggedLog("测试hid write ：", text);
}

// Brings the running recorder's window to the front; false when it is not running.
bool RestoreRunningRecorder() {
  std::uint32_t pid = 0;
  // A process id of 0 counts as not running, even when the scan reports a match.
  if (!ScanForProcess("Morva.Recorder.exe", pid) || pid == 0) return false;
  auto window = core::FindProcessWindow(pid);
  if (window != 0) {
    platform::desktop_windows::Restore(window);
    platform::desktop_windows::MakeTopmost(window);
    WriteLog("%s", "录屏窗口恢复！");
    WriteLog("%s", "录屏句柄");
    WriteLog("%s", "录屏是否存在");
  }
  // Also true when the process has no suitable window, so a second recorder is not started beside
  // a running one.
  return true;
}

// False when the recorder is not installed (its uninstall key is missing).
bool StartRecorder() {
  WriteLog("%s", "打开新的录屏窗口！");
  WriteLog("%s", "判断当前环境");
  WriteLog("%s", "是否为64位");
  const bool is64 = core::IsNative64Bit();
  const std::string key = RecorderUninstallKey(is64);
  WriteLog("%s", is64 ? "Is64Bit" : "Is32Bit");
  using platform::registry::Hive;
  if (!platform::registry::KeyExists(Hive::LocalMachine, key)) {
    WriteLog("%s", "找不到指定路径！");
    return false;
  }
  WriteLog("%s", "打开注册表");
  std::string values[2];
  // The order matters: entry 0 becomes the folder and entry 1 the version part in RecorderPath.
  const char* names[2] = {"Inno Setup: App Path", "DisplayVersion"};
  for (int i = 0; i < 2; ++i) {
    auto read = platform::registry::ReadString(Hive::LocalMachine, key, names[i], kValueBuffer);
    if (read) {
      values[i] = read.value();
      WriteLog("%s", values[i].c_str());
    }
  }
  const std::string path = RecorderPath(values[0], values[1]);
  WriteLog("%s", path.c_str());
  platform::shell::Open(path, "", "", "", platform::shell::WindowMode::Shown);
  return true;
}

void OpenRecorder() {
  WriteLog("%s", "打开录屏工具");
  // StartRecorder runs only when no running recorder was found; the log line below is written only
  // if one of the two succeeded.
  if (!RestoreRunningRecorder() && !StartRecorder()) return;
  HexLogZero("收到录屏指令");
}

void HandleStatusBar(HidReport& report) {
  auto& bar = StatusBarControler();
  // Byte 7 selects the operation, so its data starts at byte 8 and 56 bytes remain.
  const std::uint8_t* data = report.data() + 8;
  const std::size_t size = kReportSize - 8;
  switch (report[7]) {
    case 0: bar.HandleOp0(data, size); break;
    case 1: bar.HandleOp1(data, size); break;
    case 2: {
      const std::uint8_t state = bar.GetState();
      const std::uint8_t head[9] = {0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x0A, 0x02, state, 0x00};
      // Overwrites bytes 0 to 8 only; bytes 9 to 63 go back as they were received.
      std::copy(head, head + 9, report.begin());
      if (TvChannel().IsOpen() && TvChannel().Write(report) < 0) WriteTaggedLog("hid_write failed!!!", "");
      break;
    }
    default: break;
  }
}

void RelayReport(const HidReport& report) {
  // The relay packet's payload: bytes 5 on, as many as byte 3 says and the report holds.
  WriteHexLog("收到电视传输触摸屏数据（0x70）", report.data() + 5, static_cast<int>(ClampPayloadLength(report[3])));
  if (RelayTarget().relayToClients) RelayTarget().relayToClients(report);
}

// The rows that act and return; false when none matched or the settle time
// sent the report on to the relay test.
bool HandleCommandRow(HidReport& report) {
  // Byte 3 is not compared, which is why the prefix stops at byte 2 and bytes 4 and 5 are tested
  // separately.
  if (StartsWith(report, {0xF0, 0x55, 0x00}) && report[4] == 0x70 && report[5] == 0x04) {
    // Byte 4 is 0x70, so returning false here makes DispatchTvReport relay the report to the
    // clients instead of taking a screenshot.
    if (!SettleTimePassed()) return false;
    // Byte 5 lies just behind the five head bytes copied below, so the result survives: a saved
    // picture is answered with A1 AA 30 02 02 01.
    report[5] = TakeScreenshot();
    if (TvChannel().IsOpen()) {
      const std::uint8_t head[5] = {0xA1, 0xAA, 0x30, 0x02, 0x02};
      std::copy(head, head + 5, report.begin());
      WriteReply(report);
    }
    return true;
  }
  if (StartsWith(report, {0xF0, 0x55, 0x00}) && report[4] == 0x70 && report[5] == 0x05) {
    if (!SettleTimePassed()) return false;
    SwitchResolution();
    return true;
  }
  if (StartsWith(report, {0xF0, 0x55, 0x00, 0x02, 0x30, 0x05})) {
    WriteLog("%s", "录屏指定进入");
    // Byte 4 is 0x30 here, so the relay test does not match either: during the settle time this
    // command is logged and then dropped.
    if (!SettleTimePassed()) return false;
    OpenRecorder();
    return true;
  }
  if (StartsWith(report, {0xF0, 0x55, 0x00, 0x02, 0x30, 0x02})) {
    TakeScreenshot();  // its result is not part of this reply
    if (TvChannel().IsOpen()) {
      const std::uint8_t head[6] = {0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02};
      std::copy(head, head + 6, report.begin());
      // Comes after the new head is in place, when the reply's other bytes are final.
      SetChecksum(report);
      WriteReply(report);
    }
    return true;
  }
  if (StartsWith(report, {0xF0, 0x55, 0x00, 0x02, 0x30, 0x03})) {
    SwitchResolution();
    return true;
  }
  if (StartsWith(report, {0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x03, 0x0A})) {
    HandleStatusBar(report);
    return true;
  }
  return false;
}

}  // namespace

// Replaces the whole set at once; a callback left empty turns its action off, though a screenshot
// request is still answered.
void SetTvCommandActions(TvCommandActions actions) { Actions() = std::move(actions); }

void SetTvRelayTarget(TvRelayTarget target) { RelayTarget() = std::move(target); }

bool ClientConnectedRecently(std::uint32_t now, std::uint32_t lastConnect) {
  // Unsigned subtraction stays right when the tick counter wraps: now 5 and lastConnect 0xFFFFFFFB
  // give 10 ms. A gap of exactly kClientSettleMs no longer counts as recent.
  return static_cast<std::uint32_t>(now - lastConnect) < kClientSettleMs;
}

std::string RecorderUninstallKey(bool is64Bit) {
  // 64-bit Windows keeps the uninstall keys of 32-bit installers under WOW6432Node; Inno Setup
  // ends its key names with _is1.
  return std::string(is64Bit ? "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{"
                             : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{") +
         "6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86" + "}_is1";
}

std::string RecorderPath(const std::string& appPath, const std::string& displayVersion) {
  return appPath + "\\" + displayVersion + "\\" + "Recorder\\Morva.Recorder.exe";
}

void DispatchTvReport(HidReport& report) {
  if (HandleCommandRow(report)) return;
  if (StartsWith(report, {0xF0, 0x55, 0x00, 0x02, 0x30, 0x06})) {
    WriteLog("%s", "收到设置软键盘命令\n");
    if (Actions().showOnScreenKeyboard) Actions().showOnScreenKeyboard();
  } else if (StartsWith(report, {0xF0, 0x55, 0x00, 0x02, 0x30, 0x07})) {
    WriteLog("收到调整音量命令,当前音量:%d\n", report[6]);
    if (Actions().applyVolumeRequest) Actions().applyVolumeRequest(report[6]);
  }
  // Reached by 0x70 reports whose byte 5 is neither 4 nor 5, and by those two while a client has
  // only just connected.
  if (StartsWith(report, {0xF0, 0x55, 0x00}) && report[4] == 0x70) RelayReport(report);
}

}  // namespace hid
