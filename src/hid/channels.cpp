// Finding, opening, reading and closing the mainboard's HID channels.
#include "hid/channels.h"

#include <atomic>
#include <exception>
#include <memory>

#include "core/log.h"
#include "hid/device_selection.h"
#include "hid/touch_frame.h"
#include "platform/clock.h"
#include "platform/device_notify.h"
#include "platform/hid.h"

namespace hid {

namespace {

constexpr std::uint32_t kTvOpenPauseMs = 2000;
constexpr std::uint32_t kTouchOpenPauseMs = 1000;

std::atomic<int>& SchemeFlag() {
  static std::atomic<int> scheme{0};
  return scheme;
}

void LogDeviceLine(const char* who, const platform::hid::DeviceInfo& d) {
  core::WriteLog("%s hid path:%s，product_string:%s,release_number:0x%04x,serial_number:%s\n", who, d.path.c_str(),
                 d.productString.c_str(), static_cast<unsigned>(d.releaseNumber), d.serialNumber.c_str());
}

std::vector<platform::hid::DeviceInfo> DeviceList() {
  auto list = platform::hid::Enumerate();
  return list ? std::move(list.value()) : std::vector<platform::hid::DeviceInfo>();
}

}  // namespace

HidChannel& TvChannel() {
  static HidChannel channel;
  return channel;
}

HidChannel& TouchChannel() {
  static HidChannel channel;
  return channel;
}

int MScheme() { return SchemeFlag().load(); }

void OpenDevice() {
  HidChannel& tv = TvChannel();
  if (tv.IsOpen()) return;
  auto devices = DeviceList();
  auto chosen = SelectDevice(ChannelKind::Tv, devices);
  if (!chosen) return;
  const auto& device = devices[*chosen];
  platform::clock::SleepMs(kTvOpenPauseMs);
  LogDeviceLine("OpenDevice", device);
  tv.Open(device.path);  // a failure shows as the channel staying closed
  bool m = IsMSchemeProduct(device.productId);
  SchemeFlag() = m ? 1 : 0;
  core::WriteTaggedLog("采用pid区分方案", m ? "M方案" : "其它方案");
}

void CloseTvChannel() { TvChannel().Close(); }

int ReadTvReport(HidReport& buffer, std::uint32_t waitMs) {
  HidChannel& tv = TvChannel();
  tv.CloseIfMarked();
  if (tv.IsOpen()) {
    int n = tv.Read(buffer, waitMs);
    if (n == static_cast<int>(kReportSize)) return kReportRead;
    if (n >= 0) return kNoReport;
    // Lost, or marked closed since: closing forgets the history, so the
    // reopen is tried at once.
    CloseTvChannel();
  } else if (!OpenAttemptDue(tv.History(), platform::clock::TickCount())) {
    return kChannelUnavailable;
  }
  OpenDevice();
  bool open = tv.IsOpen();
  tv.RecordOpenAttempt(open, platform::clock::TickCount());
  return open ? kNoReport : kChannelUnavailable;
}

bool OpenMorvaTVHIDDevice(int whiteboardInstalled) {
  HidChannel& touch = TouchChannel();
  if (touch.IsOpen()) return false;
  auto devices = DeviceList();
  auto chosen = SelectDevice(ChannelKind::Touch, devices);
  if (!chosen) return false;
  const auto& device = devices[*chosen];
  platform::clock::SleepMs(kTouchOpenPauseMs);
  LogDeviceLine("OpenMorvaTVHIDDevice", device);
  if (touch.Open(device.path)) {
    if (device.vendorId == kVendorOther) {
      touch.Write(MakeReport({0xA1, 0xAA, 0x30, 0x02, 0x04}));
      ReplyWhiteboardState(whiteboardInstalled);
      AnnounceServiceStarted(whiteboardInstalled);
    } else if (device.vendorId == kVendorMain && TvChannel().IsOpen()) {
      touch.Write(MakeReport({0xA1, 0x55, 0xC1, 0x01}));  // asks the touch frame for its version
      core::WriteLog("%s", "发送查询触摸框版本命令\n");
    }
  }
  return touch.IsOpen();
}

void CloseTouchChannel() { TouchChannel().Close(); }

void OnDeviceRemoved(const std::string& interfaceName) {
  try {
    if (!NamesMainboard(interfaceName)) return;
    // Only marked: the main thread's reads may be in flight (HidChannel).
    TvChannel().MarkClosed();
    TouchChannel().MarkClosed();
    core::WriteLog("%s", "触摸设备已拔出，关闭设备连接！");
  } catch (const std::exception& e) {
    core::WriteLog("OnDeviceRemoved: %s", e.what());
  }
}

void StartDeviceNotificationThread() {
  // The channels are made first so that they outlive the thread that closes them.
  TvChannel();
  TouchChannel();
  // Lives until the process ends, like the thread of the window it owns.
  static std::unique_ptr<platform::device_notify::RemovalWatch> watch =
      std::make_unique<platform::device_notify::RemovalWatch>(OnDeviceRemoved);
  (void)watch;
}

}  // namespace hid
