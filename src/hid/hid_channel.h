// One HID channel of the mainboard: the open handle and the lock that
// serialises every read, write, open and close of it. The main thread opens,
// reads, writes and closes; socket threads write; the device-notification
// thread only marks the channel closed.
//
// Why the reading thread alone closes: on Windows a non-blocking read that
// finds no report leaves its overlapped ReadFile in flight, and hid_close
// cancels it with CancelIo, which cancels only the calling thread's I/O,
// before it frees the buffer and the OVERLAPPED that read completes into.
// Closed on any other thread, the read would complete into freed memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "hid/hid_report.h"
#include "platform/hid.h"

namespace hid {

// What the last attempt to open a closed channel did.
struct OpenHistory {
  bool attempted = false;  // an attempt was made since the channel was last closed (or ever)
  bool succeeded = false;
  std::uint32_t tick = 0;  // TickCount when it ended
};

// A read that waits for a report holds the channel in slices; between two,
// a thread waiting for the lock gets it. The slices are short while other
// threads use the channel (the lock was contended within kBusyWindowMs), and
// long while only the reading thread does, so that an idle channel costs few
// wake-ups: a thread that comes after a quiet spell waits at most the long
// slice, those after it at most the short one.
inline constexpr std::uint32_t kReadSliceMs = 5;
inline constexpr std::uint32_t kQuietReadSliceMs = 100;
inline constexpr std::uint32_t kBusyWindowMs = 1000;

// The slice of a waiting read: short within kBusyWindowMs of the last time
// another thread waited for the lock (contendedBefore: that happened at all).
std::uint32_t ReadSliceMs(bool contendedBefore, std::uint32_t lastContendedTick, std::uint32_t now);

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

  // Opens the collection at path (non-blocking) into this channel; a handle
  // marked closed is closed first. Fails, keeping the open handle, when the
  // channel is open already. Reading thread only.
  base::Result<void> Open(const std::string& path);

  // True while a handle is held that is not marked closed. Any thread.
  bool IsOpen() const;

  // Closes the handle if one is held (marked closed or not), and then forgets
  // the open history, so that the next attempt is made at once. True when a
  // handle was closed. Reading thread only.
  bool Close();

  // Marks an open channel closed: from now on it is closed to every thread
  // (IsOpen is false, reads and writes fail), but the handle is kept until
  // the reading thread closes it. True when an open channel was marked.
  // Any thread; this is what the unplug handler does.
  bool MarkClosed();

  // Closes the handle if it was marked closed. True when one was closed.
  // Reading thread only, once per pass before the channel is used.
  bool CloseIfMarked();

  // One read into report (at most 64 bytes; the rest of report is left as it
  // was), waiting up to waitMs for a report (0: not at all). The byte count,
  // 0 when none came in time, or negative as hid_read: the device has gone or
  // the channel is closed (also when it is marked closed during the wait).
  // Reading thread only: it owns the read that may stay in flight.
  //
  // hidapi allows one call at a time on a handle, so the wait holds the lock;
  // it waits in slices (ReadSliceMs), and any other thread that is waiting
  // for the lock (a writer, the unplug handler) gets it between two slices.
  int Read(HidReport& report, std::uint32_t waitMs = 0);

  // Writes the 64 bytes. The byte count, or negative as hid_write: an error
  // or the channel is closed. Any thread.
  int Write(const HidReport& report);

  // Writes the 64 bytes if the channel is open, with the check and the write
  // under one hold of the lock, so that no close can fall between them. The
  // write's result, or nothing when the channel is closed. Any thread.
  std::optional<int> WriteIfOpen(const HidReport& report);

  OpenHistory History() const;
  void RecordOpenAttempt(bool succeeded, std::uint32_t tick);

 private:
  // Caller holds mutex_.
  bool Usable() const { return device_ != nullptr && !markedClosed_; }
  bool CloseLocked();
  int WriteLocked(const HidReport& report);
  // Takes the lock, ahead of a read that waits for a report (see Read):
  // every use but Read's takes it this way.
  std::unique_lock<std::mutex> Lock() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable writersDone_;
  mutable std::atomic<int> writersWaiting_{0};  // other threads blocked on mutex_ in Lock
  mutable std::atomic<bool> contended_{false};  // Lock ever found mutex_ held
  mutable std::atomic<std::uint32_t> lastContendedTick_{0};
  platform::hid::DeviceHandle device_;
  bool markedClosed_ = false;  // the handle waits for the reading thread to close it
  OpenHistory history_;
};

}  // namespace hid
