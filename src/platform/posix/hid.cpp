// HID on Linux: hidapi's hidraw backend for real devices, or the simulated
// HID transport when VARNEL_HID_SIM is set.
#include "platform/hid.h"

#include <chrono>
#include <cstring>
#include <cwchar>

#include "platform/common/hidapi_devices.h"
#include "platform/posix/hid_sim.h"
#include "platform/posix/utf8.h"

namespace platform::hid {

// Lists, opens, reads and writes HID devices through one of two transports. Enumerate and OpenPath
// choose between hidapi and the simulator by asking whether the simulator is enabled; from then on
// an open Device is told apart by its hid pointer, which is null for a simulated one. Real devices
// are switched to non-blocking mode and simulated ones are polled, so Read returns 0 when no
// report is waiting. After a break in the simulator's message stream, the device must be opened
// anew.
class Device {
 public:
  hid_device* hid = nullptr;   // a real hidraw device, or
  posix::hidsim::Socket sim;   // a connection to the simulator
  posix::hidsim::Receiver receiver;
  bool broken = false;  // a write was cut short: the stream is out of step

  ~Device() {
    if (hid != nullptr) hid_close(hid);
  }
};

// Deletion is compiled here, where Device is a complete type, so that its destructor runs and
// closes the hidapi device.
void DeviceCloser::operator()(Device* device) const { std::default_delete<Device>()(device); }

namespace {

DeviceHandle MakeDevice() { return DeviceHandle(std::make_unique<Device>().release()); }

using posix::hidsim::GetText;
using posix::hidsim::GetU16;

// The limit holds for each Send and Wait separately, not for a whole exchange.
constexpr int kSimTimeoutMs = 1000;

// hidapi's strings are wchar_t (UTF-32 here); the system's texts are UTF-8.
std::string Utf8(const wchar_t* w) {
  std::string out;
  for (; w != nullptr && *w != L'\0'; ++w) posix::AppendUtf8(out, static_cast<char32_t>(*w));
  return out;
}

std::string HidErrorText(hid_device* dev) { return hidapi::ErrorText(dev, Utf8); }

base::Result<std::vector<DeviceInfo>> EnumerateSimulated() {
  namespace sim = posix::hidsim;
  std::vector<DeviceInfo> out;
  auto socket = sim::Connect();
  // No simulator listening is an empty bus, as hid_enumerate sees it.
  if (!socket) {
    if (socket.error().kind == base::ErrorKind::Disconnected) return out;
    return socket.error();
  }
  auto sent = sim::Send(socket.value(), sim::kEnumerate, "", kSimTimeoutMs);
  if (!sent) return out;
  sim::Receiver receiver;
  for (;;) {
    auto m = receiver.Wait(socket.value(), kSimTimeoutMs);
    if (!m) return out;
    if (!m.value()) return base::MakeError(base::ErrorKind::Timeout, "hid_enumerate", "the simulator did not list its devices");
    if (m.value()->type == sim::kList) {
      const std::string& p = m.value()->payload;
      std::size_t pos = 0;
      std::uint16_t count = 0;
      if (!GetU16(p, pos, count)) return base::MakeError(base::ErrorKind::Protocol, "hid_enumerate", "short list");
      for (std::uint16_t i = 0; i < count; ++i) {
        DeviceInfo d;
        if (!GetU16(p, pos, d.vendorId) || !GetU16(p, pos, d.productId) || !GetU16(p, pos, d.usagePage) ||
            !GetU16(p, pos, d.usage) || !GetU16(p, pos, d.releaseNumber) || !GetText(p, pos, d.path) ||
            !GetText(p, pos, d.productString) || !GetText(p, pos, d.serialNumber)) {
          return base::MakeError(base::ErrorKind::Protocol, "hid_enumerate", "bad device record");
        }
        out.push_back(std::move(d));
      }
      return out;
    }
  }
}

base::Result<DeviceHandle> OpenSimulated(const std::string& path) {
  namespace sim = posix::hidsim;
  auto socket = sim::Connect();
  if (!socket) return base::MakeOsError("hid_open_path", 2, "no such device: " + path);
  auto sent = sim::Send(socket.value(), sim::kOpen, path, kSimTimeoutMs);
  if (!sent) return sent.error();
  DeviceHandle device = MakeDevice();
  for (;;) {
    auto m = device->receiver.Wait(socket.value(), kSimTimeoutMs);
    if (!m) return base::MakeOsError("hid_open_path", 2, "no such device: " + path);
    if (!m.value()) return base::MakeError(base::ErrorKind::Timeout, "hid_open_path", "the simulator did not answer");
    if (m.value()->type == sim::kOpenReply) {
      if (m.value()->payload.empty() || m.value()->payload[0] != 0) {
        return base::MakeOsError("hid_open_path", 5, "the device refused to open: " + path);
      }
      break;
    }
  }
  device->sim = std::move(socket.value());
  return device;
}

}  // namespace

base::Result<std::vector<DeviceInfo>> Enumerate() {
  if (posix::hidsim::Enabled()) return EnumerateSimulated();
  return hidapi::EnumerateDevices(Utf8);
}

base::Result<DeviceHandle> OpenPath(const std::string& path) {
  if (posix::hidsim::Enabled()) return OpenSimulated(path);
  hid_device* dev = hid_open_path(path.c_str());
  if (dev == nullptr) return base::MakeOsError("hid_open_path", -1, HidErrorText(nullptr));
  DeviceHandle device = MakeDevice();
  device->hid = dev;
  if (hid_set_nonblocking(dev, 1) != 0) return base::MakeOsError("hid_set_nonblocking", -1, HidErrorText(dev));
  return device;
}

base::Result<std::size_t> Read(Device& device, std::uint8_t* buffer, std::size_t size, std::uint32_t waitMs) {
  if (device.hid != nullptr) {
    int n = hid_read_timeout(device.hid, buffer, size, static_cast<int>(waitMs));
    if (n < 0) return base::MakeError(base::ErrorKind::Disconnected, "hid_read", HidErrorText(device.hid));
    return static_cast<std::size_t>(n);
  }
  if (device.broken) return base::MakeError(base::ErrorKind::Disconnected, "hid_read", "connection out of step");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // With nothing held, a waiting read waits on the socket first: a wait that
  // times out costs one poll and no receive.
  if (waitMs > 0 && !device.receiver.Ready() && !posix::hidsim::WaitReadable(device.sim, static_cast<int>(waitMs))) {
    return std::size_t{0};
  }
  for (;;) {
    auto m = device.receiver.Poll(device.sim);
    if (m && !m.value()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() > 0 && posix::hidsim::WaitReadable(device.sim, static_cast<int>(left.count()))) continue;
    }
    if (!m) {
      base::Error e = m.error();
      e.operation = "hid_read";
      if (e.kind == base::ErrorKind::Protocol) device.broken = true;
      e.kind = base::ErrorKind::Disconnected;
      return e;
    }
    if (!m.value()) return std::size_t{0};
    if (m.value()->type != posix::hidsim::kInput) continue;  // nothing else is meant for a reader
    const std::string& report = m.value()->payload;
    std::size_t n = report.size() < size ? report.size() : size;
    std::memcpy(buffer, report.data(), n);
    return n;
  }
}

base::Result<std::size_t> Write(Device& device, const std::uint8_t* data, std::size_t size) {
  if (device.hid != nullptr) {
    int n = hid_write(device.hid, data, size);
    if (n < 0) return base::MakeError(base::ErrorKind::Disconnected, "hid_write", HidErrorText(device.hid));
    return static_cast<std::size_t>(n);
  }
  if (device.broken) return base::MakeError(base::ErrorKind::Disconnected, "hid_write", "connection out of step");
  auto sent = posix::hidsim::Send(device.sim, posix::hidsim::kWrite,
                                  std::string(reinterpret_cast<const char*>(data), size), kSimTimeoutMs);
  if (!sent) {
    device.broken = true;
    base::Error e = sent.error();
    e.operation = "hid_write";
    return e;
  }
  return size;
}

}  // namespace platform::hid
