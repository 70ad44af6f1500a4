// The channel's handle under its lock.
#include "hid/hid_channel.h"

namespace hid {

bool OpenAttemptDue(const OpenHistory& h, std::uint32_t now) {
  return !h.attempted || h.succeeded || static_cast<std::uint32_t>(now - h.tick) >= kOpenRetryMs;
}

core::Result<void> HidChannel::Open(const std::string& path) {
  // The open runs under the lock, so an unplug that closes the channel
  // cannot fall between the open and the handle being kept.
  std::lock_guard<std::mutex> guard(mutex_);
  if (device_) return core::MakeError(core::ErrorKind::InvalidArgument, "hid_open_path", "channel already open");
  auto opened = platform::hid::OpenPath(path);
  if (!opened) return opened.error();
  device_ = std::move(opened.value());
  return core::Ok();
}

bool HidChannel::IsOpen() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return device_ != nullptr;
}

bool HidChannel::Close() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Only a close that ends an open channel starts a new history: the further
  // notices of one unplug must not undo the record of failed reopens.
  if (!device_) return false;
  history_ = OpenHistory{};
  // hid_close runs under the lock: no read or write of another thread can
  // still be using the handle.
  device_.reset();
  return true;
}

int HidChannel::Read(HidReport& report) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!device_) return -1;
  auto n = platform::hid::Read(*device_, report.data(), report.size());
  return n ? static_cast<int>(n.value()) : -1;
}

int HidChannel::Write(const HidReport& report) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!device_) return -1;
  auto n = platform::hid::Write(*device_, report.data(), report.size());
  return n ? static_cast<int>(n.value()) : -1;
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
