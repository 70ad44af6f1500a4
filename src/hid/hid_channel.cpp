// The channel's handle under its lock.
#include "hid/hid_channel.h"

#include <chrono>

#include "platform/clock.h"

namespace hid {

std::uint32_t ReadSliceMs(bool contendedBefore, std::uint32_t lastContendedTick, std::uint32_t now) {
  const bool busy = contendedBefore && static_cast<std::uint32_t>(now - lastContendedTick) < kBusyWindowMs;
  return busy ? kReadSliceMs : kQuietReadSliceMs;
}

bool OpenAttemptDue(const OpenHistory& h, std::uint32_t now) {
  return !h.attempted || h.succeeded || static_cast<std::uint32_t>(now - h.tick) >= kOpenRetryMs;
}

base::Result<void> HidChannel::Open(const std::string& path) {
  // The open runs under the lock, so an unplug that marks the channel
  // cannot fall between the open and the handle being kept.
  auto guard = Lock();
  if (Usable()) return base::MakeError(base::ErrorKind::InvalidArgument, "hid_open_path", "channel already open");
  device_.reset();
  markedClosed_ = false;
  auto opened = platform::hid::OpenPath(path);
  if (!opened) return opened.error();
  device_ = std::move(opened.value());
  return base::Ok();
}

bool HidChannel::IsOpen() const {
  auto guard = Lock();
  return Usable();
}

bool HidChannel::CloseLocked() {
  if (!device_) return false;
  // A close that ends an open (or marked) channel starts a new history; the
  // further notices of one unplug find nothing to mark and leave the record
  // of failed reopens alone.
  history_ = OpenHistory{};
  // hid_close runs under the lock: no write of another thread can still be
  // using the handle.
  device_.reset();
  markedClosed_ = false;
  return true;
}

bool HidChannel::Close() {
  auto guard = Lock();
  return CloseLocked();
}

bool HidChannel::MarkClosed() {
  auto guard = Lock();
  if (!Usable()) return false;
  markedClosed_ = true;
  return true;
}

bool HidChannel::CloseIfMarked() {
  auto guard = Lock();
  return markedClosed_ && CloseLocked();
}

int HidChannel::Read(HidReport& report, std::uint32_t waitMs) {
  const std::uint32_t start = platform::clock::TickCount();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Checked every slice: an unplug marks the channel during the wait.
    if (!Usable()) return -1;
    const std::uint32_t now = platform::clock::TickCount();
    const std::uint32_t waited = now - start;
    const std::uint32_t left = waited < waitMs ? waitMs - waited : 0;
    const std::uint32_t most = ReadSliceMs(contended_.load(), lastContendedTick_.load(), now);
    const std::uint32_t slice = left < most ? left : most;
    auto n = platform::hid::Read(*device_, report.data(), report.size(), slice);
    if (!n) return -1;
    if (n.value() > 0 || left <= slice) return static_cast<int>(n.value());
    if (writersWaiting_.load() > 0) {
      // Bounded, so that a writer that gave up its place cannot hold the read.
      writersDone_.wait_for(lock, std::chrono::milliseconds(kReadSliceMs), [this] { return writersWaiting_.load() == 0; });
    }
  }
}

std::unique_lock<std::mutex> HidChannel::Lock() const {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  // Held, by a waiting read or another thread: from now on the reads wait in
  // short slices for a while.
  lastContendedTick_ = platform::clock::TickCount();
  contended_ = true;
  ++writersWaiting_;
  lock.lock();
  --writersWaiting_;
  writersDone_.notify_all();
  return lock;
}

int HidChannel::WriteLocked(const HidReport& report) {
  auto n = platform::hid::Write(*device_, report.data(), report.size());
  return n ? static_cast<int>(n.value()) : -1;
}

int HidChannel::Write(const HidReport& report) {
  auto lock = Lock();
  return Usable() ? WriteLocked(report) : -1;
}

std::optional<int> HidChannel::WriteIfOpen(const HidReport& report) {
  auto lock = Lock();
  if (!Usable()) return std::nullopt;
  return WriteLocked(report);
}

OpenHistory HidChannel::History() const {
  auto guard = Lock();
  return history_;
}

void HidChannel::RecordOpenAttempt(bool succeeded, std::uint32_t tick) {
  auto guard = Lock();
  history_ = OpenHistory{true, succeeded, tick};
}

}  // namespace hid
