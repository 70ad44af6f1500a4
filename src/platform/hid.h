// HID collections: enumerate, open by path, non-blocking 64-byte reads, writes, close. hidapi on
// Windows; on Linux hidraw, or the simulated transport VARNEL_HID_SIM names (docs/hid-transport.md).
// Any thread; one device is used by one thread at a time (its owner serialises).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform::hid {

// One HID collection as the system lists it.
struct DeviceInfo {
  std::string path;  // what OpenPath takes
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  std::uint16_t releaseNumber = 0;  // bcdDevice
  std::string productString;        // narrow text (ANSI code page on Windows); empty when absent
  std::string serialNumber;         // likewise
};

// Every HID collection, in the system's order (hid_enumerate(0, 0)).
// An empty list when there is none; an error only when listing failed.
base::Result<std::vector<DeviceInfo>> Enumerate();

class Device;
struct DeviceCloser {
  void operator()(Device* device) const;  // hid_close
};
using DeviceHandle = std::unique_ptr<Device, DeviceCloser>;

// Opens the collection at path in non-blocking mode (hid_open_path, then
// hid_set_nonblocking). Each call gives a separate handle, also for one path.
base::Result<DeviceHandle> OpenPath(const std::string& path);

// Reads one input report into buffer, waiting up to waitMs for one to arrive
// (0: not at all; hid_read_timeout). Returns its length (cut to size; the
// first byte is the report id as hidapi delivers it), 0 when none came in
// time, Disconnected when the device has gone. On Windows a read that timed
// out stays in flight, owned by the calling thread, and the next Read
// collects it: the thread that reads must be the one that closes.
base::Result<std::size_t> Read(Device& device, std::uint8_t* buffer, std::size_t size, std::uint32_t waitMs = 0);

// Writes one report (first byte: report id). Returns the bytes written.
// Waits at most about a second for the device to take it.
base::Result<std::size_t> Write(Device& device, const std::uint8_t* data, std::size_t size);

}  // namespace platform::hid
