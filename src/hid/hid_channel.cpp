// The channel's handle under its lock.
#include "hid/hid_channel.h"

namespace hid {

bool OpenAttemptDue(const OpenHistory& h, std::uint32_t now) {
  return !h.attempted || h.succeeded || static_cast<std::uint32_t>(now - h.tick) >= kOpenRetryMs;
}

core::Result<void> HidChannel::Open(const std::string& path) {
  // The open runs under the lock, so an unplug that marks the channel
  // cannot fall between the open and the handle being kept.
  std::lock_guard<std::mutex> guard(mutex_);
  if (Usable()) return core::MakeError(core::ErrorKind::InvalidArgument, "hid_open_path", "channel already open");
  device_.reset();
  markedClosed_ = false;
  auto opened = platform::hid::OpenPath(path);
  if (!opened) return opened.error();
  device_ = std::move(opened.value());
  return core::Ok();
}

bool HidChannel::IsOpen() const {
  std::lock_guard<std::mutex> guard(mutex_);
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
  std::lock_guard<std::mutex> guard(mutex_);
  return CloseLocked();
}

bool HidChannel::MarkClosed() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!Usable()) return false;
  markedClosed_ = true;
  return true;
}

bool HidChannel::CloseIfMarked() {
  std::lock_guard<std::mutex> guard(mutex_);
  return markedClosed_ && CloseLocked();
}

int HidChannel::Read(HidReport& report) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!Usable()) return -1;
  auto n = platform::hid::Read(*device_, report.data(), report.size());
  return n ? static_cast<int>(n.value()) : -1;
}

int HidChannel::WriteLocked(const HidReport& report) {
  auto n = platform::hid::Write(*device_, report.data(), report.size());
  return n ? static_cast<int>(n.value()) : -1;
}

int HidChannel::Write(const HidReport& report) {
  std::lock_guard<std::mutex> guard(mutex_);
  return Usable() ? WriteLocked(report) : -1;
}

std::optional<int> HidChannel::WriteIfOpen(const HidReport& report) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!Usable()) return std::nullopt;
  return WriteLocked(report);
}

OpenHistory HidChannel::History() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return history_;
}

void HidChannel::RecordOpenAttempt(bool succeeded, std::uint32_t tick) {
  std::lock_guard<std::mutex> guard(mutex_);
  history_ = OpenHistory{true, succeeded, tick};
}

}  // namespace hid
