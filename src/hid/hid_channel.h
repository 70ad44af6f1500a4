// One HID channel of the mainboard: the open handle and the lock that
// serialises every read, write, open and close of it. The main thread reads,
// writes and opens; socket threads write; the device-notification thread closes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/result.h"
#include "hid/hid_report.h"
#include "platform/hid.h"

namespace hid {

// What the last attempt to open a closed channel did.
struct OpenHistory {
  bool attempted = false;  // an attempt was made since the channel was last closed (or ever)
  bool succeeded = false;
  std::uint32_t tick = 0;  // TickCount when it ended
};

// Gap between two attempts to open a channel whose device is absent.
inline constexpr std::uint32_t kOpenRetryMs = 500;

// True when a closed channel may try to open now: nothing tried yet, the last
// try succeeded (the channel was open and has been lost), or kOpenRetryMs
// have passed since it failed. Unsigned tick arithmetic survives the wrap.
bool OpenAttemptDue(const OpenHistory& history, std::uint32_t now);

class HidChannel {
 public:
  HidChannel() = default;
  HidChannel(const HidChannel&) = delete;
  HidChannel& operator=(const HidChannel&) = delete;

  // Opens the collection at path (non-blocking) into this channel. Fails,
  // keeping the open handle, when the channel is open already.
  core::Result<void> Open(const std::string& path);

  bool IsOpen() const;

  // Closes the handle if one is held, and then forgets the open history, so
  // that the next attempt is made at once. True when a handle was closed.
  bool Close();

  // One non-blocking read into report (at most 64 bytes; the rest of report
  // is left as it was). The byte count, 0 when nothing is waiting, or
  // negative as hid_read: the device has gone or the channel is closed.
  int Read(HidReport& report);

  // Writes the 64 bytes. The byte count, or negative as hid_write: an error
  // or the channel is closed.
  int Write(const HidReport& report);

  OpenHistory History() const;
  void RecordOpenAttempt(bool succeeded, std::uint32_t tick);

 private:
  mutable std::mutex mutex_;
  platform::hid::DeviceHandle device_;
  OpenHistory history_;
};

}  // namespace hid
