// HID on Windows through hidapi.
#include "platform/hid.h"

#include <windows.h>

#include <cwchar>

#include "platform/common/hidapi_devices.h"
#include "platform/text.h"

namespace platform::hid {

class Device {
 public:
  explicit Device(hid_device* h) : hid(h) {}
  ~Device() {
    if (hid != nullptr) hid_close(hid);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  hid_device* hid;
};

void DeviceCloser::operator()(Device* device) const { std::default_delete<Device>()(device); }

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be UTF-16 on Windows");

// hidapi's strings are UTF-16; the system's texts are in the ANSI code page.
std::string Ansi(const wchar_t* w) {
  if (w == nullptr) return {};
  std::u16string wide;
  for (; *w != L'\0'; ++w) wide += static_cast<char16_t>(*w);
  return text::WideToAnsi(wide);
}

std::string HidErrorText(hid_device* dev) { return hidapi::ErrorText(dev, Ansi); }

}  // namespace

base::Result<std::vector<DeviceInfo>> Enumerate() {
  return hidapi::EnumerateDevices(Ansi);
}

base::Result<DeviceHandle> OpenPath(const std::string& path) {
  hid_device* dev = hid_open_path(path.c_str());
  if (dev == nullptr) return base::MakeOsError("hid_open_path", -1, HidErrorText(nullptr));
  DeviceHandle device(std::make_unique<Device>(dev).release());
  if (hid_set_nonblocking(dev, 1) != 0) return base::MakeOsError("hid_set_nonblocking", -1, HidErrorText(dev));
  return device;
}

base::Result<std::size_t> Read(Device& device, std::uint8_t* buffer, std::size_t size, std::uint32_t waitMs) {
  // hidapi drops the 0x00 report id Windows puts before reports of devices
  // without numbered reports, so byte 0 is what the device sent. The wait is
  // WaitForSingleObject on the overlapped ReadFile's event; when it times out
  // the ReadFile stays pending into the handle's own buffer (hid_close's
  // CancelIo ends it, on this thread only).
  int n = hid_read_timeout(device.hid, buffer, size, static_cast<int>(waitMs));
  if (n < 0) return base::MakeError(base::ErrorKind::Disconnected, "hid_read", HidErrorText(device.hid));
  return static_cast<std::size_t>(n);
}

base::Result<std::size_t> Write(Device& device, const std::uint8_t* data, std::size_t size) {
  // hid_write waits up to a second for the overlapped write and cancels it then.
  int n = hid_write(device.hid, data, size);
  if (n < 0) return base::MakeError(base::ErrorKind::Disconnected, "hid_write", HidErrorText(device.hid));
  return static_cast<std::size_t>(n);
}

}  // namespace platform::hid
