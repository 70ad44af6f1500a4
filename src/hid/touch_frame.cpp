// Polling and answering the touch-frame channel.
#include "hid/touch_frame.h"

#include <cstdio>
#include <string>

#include "actions/audio_volume.h"
#include "actions/on_screen_keyboard.h"
#include "actions/resolution.h"
#include "actions/screen_capture.h"
#include "core/log.h"
#include "hid/android_status_bar.h"
#include "hid/channels.h"
#include "platform/clock.h"
#include "platform/registry.h"

namespace hid {

namespace {

// Each poll first closes a handle marked by an unplug, then opens the channel if it is closed and
// a retry is due, reads at most one report, classifies it by its leading bytes and carries it out.
// Replies go back on the touch-frame channel, except the service announcement, which goes out on
// the TV command channel. The channel's open history, kept between polls, paces the retries and
// keeps repeated failures out of the log and the registry. The whiteboard value is passed down
// from the caller and not stored here.
constexpr const char* kTouchStateKey = "Software\\VarnelService\\admin";
constexpr const char* kTouchStateValue = "MORVA";
constexpr std::uint32_t kAnnouncePauseMs = 100;

// A logged value of -1 means that the write failed or that the channel was closed by then.
void LogWriteResult(const char* tag, int written) {
  char text[100];
  std::snprintf(text, sizeof text, "返回：%d", written);
  core::WriteTaggedLog(tag, text);
}

// Byte 5 selects the operation. Operations 0 and 1 hand over the 58 bytes from byte 6 on;
// operation 2 puts the state into byte 6 and sends the request back otherwise unchanged.
void HandleStatusBar(HidReport& buffer) {
  AndroidStatusBarControler& bar = StatusBarControler();
  switch (buffer[5]) {
    case 0: bar.HandleOp0(buffer.data() + 6, kReportSize - 6); break;
    case 1: bar.HandleOp1(buffer.data() + 6, kReportSize - 6); break;
    case 2:
      buffer[6] = bar.GetState();
      TouchChannel().Write(buffer);
      break;
    default: break;
  }
}

// Either form of the screenshot request, answered in its own form. The reply
// says "saved" only when the JPEG file was written.
void TakeScreenshot(HidReport& buffer) {
  core::WriteHexLog("收到截屏指令", kHexZero, 2);
  const std::string path = actions::MakeScreenshotPath();
  // An empty path skips the capture and counts as not saved, so the mainboard still gets a reply,
  // with rr = 0.
  const bool saved = !path.empty() && actions::CaptureScreenshot(path);
  core::WriteHexLog("发送USB指令", kHexZero, 2);
  buffer = ScreenshotReply(buffer, saved);
  LogWriteResult("测试hid write ", TouchChannel().Write(buffer));
}

// The letter in byte 10 decides where the answer goes: X and D are answered on the touch-frame
// channel with a fixed report and then the whiteboard state, F by the announcement on the TV
// command channel.
void HandleVersionAnswer(const HidReport& buffer, int whiteboardInstalled) {
  core::WriteLog("触摸框查询返回 :%c\n", static_cast<char>(buffer[10]));
  switch (buffer[10]) {
    case 'X':
    case 'D':
      TouchChannel().Write(MakeReport({0xA1, 0xAA, 0x30, 0x02, 0x04, 0x00}));
      ReplyWhiteboardState(whiteboardInstalled);
      break;
    case 'F': AnnounceServiceStarted(whiteboardInstalled); break;
    default: break;
  }
}

}  // namespace

TouchRequest ClassifyTouchRequest(const HidReport& r) {
  if (StartsWith(r, {0xA1, 0xAA, 0x30, 0x02})) {
    switch (r[4]) {
      case 0x01: return TouchRequest::WhiteboardQuery;
      case 0x02: return TouchRequest::Screenshot;
      case 0x03: return TouchRequest::Resolution;
      case 0x06: return TouchRequest::Keyboard;
      case 0x07: return TouchRequest::Volume;
      // An unknown code under this prefix ends here; the prefixes tested below differ from it and
      // could not match.
      default: return TouchRequest::None;
    }
  }
  if (StartsWith(r, {0xA1, 0xAA, 0x30, 0x03, 0x0A})) return TouchRequest::StatusBar;
  if (StartsWith(r, {0xA1, 0x55, 0xC1, 0x01})) return TouchRequest::VersionAnswer;
  if (StartsWith(r, {0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x02})) return TouchRequest::ScreenshotExtended;
  if (StartsWith(r, {0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x03})) return TouchRequest::ResolutionExtended;
  return TouchRequest::None;
}

HidReport ScreenshotReply(const HidReport& request, bool saved) {
  HidReport reply = request;
  const std::uint8_t rr = saved ? 1 : 0;
  if (request[0] == 0xF0) {
    const std::uint8_t head[] = {0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02, 0x01, rr};
    for (std::size_t i = 0; i < sizeof head; ++i) reply[i] = head[i];
  } else {
    // Bytes 0 to 4 of the short form already read A1 AA 30 02 02 in the request, so only the
    // result byte is set.
    reply[5] = rr;
  }
  return reply;
}

TouchActivity& TouchActivityRecord() {
  static TouchActivity activity;
  return activity;
}

TouchActivity LastTouchReport() { return TouchActivityRecord(); }

// Closing a channel clears its history, so the first failure after an unplug is reported; the
// retries that fail after it are silent until one succeeds.
bool ShouldReportOpenResult(const OpenHistory& before, bool opened) {
  return opened || !before.attempted || before.succeeded;
}

bool PollTouchChannel(int whiteboardInstalled) {
  HidChannel& touch = TouchChannel();
  touch.CloseIfMarked();  // the unplug handler leaves the close to this thread
  if (!touch.IsOpen()) {
    OpenHistory before = touch.History();
    if (!OpenAttemptDue(before, platform::clock::TickCount())) return false;
    OpenMorvaTVHIDDevice(whiteboardInstalled);
    bool opened = touch.IsOpen();
    touch.RecordOpenAttempt(opened, platform::clock::TickCount());
    if (ShouldReportOpenResult(before, opened)) {
      core::WriteTaggedLog("HID设备打开 ", opened ? "成功" : "失败");
      PublishTouchState(opened ? 1 : 0);
    }
    if (!opened) return false;
  }

  HidReport buffer{};
  int n = touch.Read(buffer);
  if (n > 0) {
    TouchActivityRecord() = TouchActivity{true, platform::clock::TickCount()};
    core::WriteTaggedLog("接收报文数据", SevenByteDump(buffer).c_str());
  } else {
    buffer.fill(0);  // a read error is no report
  }

  switch (ClassifyTouchRequest(buffer)) {
    case TouchRequest::WhiteboardQuery:
      ReplyWhiteboardState(whiteboardInstalled);
      AnnounceServiceStarted(whiteboardInstalled);
      break;
    case TouchRequest::Screenshot:
    case TouchRequest::ScreenshotExtended:
      TakeScreenshot(buffer);
      break;
    case TouchRequest::Resolution:
    case TouchRequest::ResolutionExtended:
      core::WriteHexLog("收到切换分辨率指令", kHexZero, 2);
      actions::SwitchResolution();
      break;
    case TouchRequest::Keyboard:
      core::WriteLog("%s", "收到设置软键盘命令\n");
      actions::ShowOnScreenKeyboard();
      break;
    case TouchRequest::Volume:
      core::WriteLog("收到调整音量命令,当前音量:%d\n", buffer[5]);
      actions::ApplyVolumeRequest(buffer[5]);
      break;
    case TouchRequest::StatusBar: HandleStatusBar(buffer); break;
    case TouchRequest::VersionAnswer: HandleVersionAnswer(buffer, whiteboardInstalled); break;
    case TouchRequest::None: break;
  }
  return true;
}

void ReplyWhiteboardState(int whiteboardInstalled) {
  // Only the value 1 is sent as installed; any other value, negative ones included, gives 0.
  HidReport report = MakeReport({0xA1, 0xAA, 0x30, 0x02, 0x01, static_cast<std::uint8_t>(whiteboardInstalled == 1)});
  core::WriteHexLog("回复白板状态 ", kHexTwo, 2);
  LogWriteResult("测试hid write ：", TouchChannel().Write(report));
}

void AnnounceServiceStarted(int whiteboardInstalled) {
  HidChannel& tv = TvChannel();
  if (!tv.IsOpen()) return;
  HidReport started = MakeReport({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x04});
  // The checksum comes last because it covers the bytes before it: here they sum to 795, and 795
  // modulo 255 puts 30 (0x1E) into byte 63.
  SetChecksum(started);
  core::WriteHexLog("varnelservice已启动 ", kHexTwo, 2);
  LogWriteResult("测试hid write ", tv.Write(started));
  // This blocks the calling thread, but the channel's lock is not held, so other threads can write
  // between the two reports. If the channel closes meanwhile, the second write returns -1.
  platform::clock::SleepMs(kAnnouncePauseMs);
  HidReport state = MakeReport({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x01, static_cast<std::uint8_t>(whiteboardInstalled == 1)});
  SetChecksum(state);
  core::WriteHexLog("回复白板状态 ", kHexTwo, 2);
  LogWriteResult("测试hid write ", tv.Write(state));
}

void PublishTouchState(std::uint32_t flag) {
  namespace reg = platform::registry;
  auto written = reg::WriteDword(reg::Hive::LocalMachine, kTouchStateKey, kTouchStateValue, flag, reg::View::View64);
  // One call creates the key and sets the value; the error tells which step failed.
  if (!written && written.error().operation == reg::kCreateKeyOperation) {
    core::WriteTaggedLog("创建注册表失败", "");
    return;
  }
  // From here on the key exists, so its creation is logged as a success even when setting the
  // value failed.
  core::WriteTaggedLog("创建注册表成功", "");
  core::WriteTaggedLog(written ? "写入注册表成功" : "写入注册表失败", "");
}

}  // namespace hid
