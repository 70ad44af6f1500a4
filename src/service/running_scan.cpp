// The running check's scans, inline or on their own thread.
#include "service/running_scan.h"

#include <exception>
#include <utility>

#include "core/log.h"
#include "hid/process_scan.h"
#include "platform/process.h"

namespace service {

RunningScanResult ScanRunning(const hid::ProcessSnapshot& snapshot) {
  // One snapshot serves both names; it is walked without pauses.
  RunningScanResult r;
  auto processes = snapshot();
  if (processes) {
    r.smartPid = hid::FindFromSecondEntry(processes.value(), "SmartShortcuts.exe");
    r.softPid = hid::FindFromSecondEntry(processes.value(), "SoftShortcuts.exe");
  }
  return r;
}

RunningScan::RunningScan(hid::ProcessSnapshot snapshot) : snapshot_(std::move(snapshot)), thread_([this] { Work(); }) {}

RunningScan::~RunningScan() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void RunningScan::Request() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (pending_) return;
    pending_ = true;
    requested_ = true;
    done_.reset();
  }
  wake_.notify_all();
}

bool RunningScan::Pending() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return pending_;
}

std::optional<RunningScanResult> RunningScan::Take() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!done_) return std::nullopt;
  pending_ = false;
  return std::exchange(done_, std::nullopt);
}

void RunningScan::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || requested_; });
    if (stop_) return;
    requested_ = false;
    lock.unlock();
    RunningScanResult r;
    try {
      r = ScanRunning(snapshot_);
    } catch (const std::exception& e) {
      core::WriteLog("RunningScan: %s", e.what());
    }
    lock.lock();
    done_ = r;
  }
}

}  // namespace service
