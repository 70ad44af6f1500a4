// The report thread's message queue and timers.
#include "reports/message_queue.h"

#include <algorithm>
#include <chrono>

namespace reports {
namespace {

// Signed distance from `now` to `due` on the wrapping tick count: negative or
// zero when the time has come.
std::int32_t Until(std::uint32_t due, std::uint32_t now) { return static_cast<std::int32_t>(due - now); }

// A wait is cut short now and then, so that a clock that moved in steps (or
// a missed wake-up) costs at most this much.
constexpr std::uint32_t kLongestWaitMs = 1000;

}  // namespace

void MessageQueue::Post(unsigned message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_) return;
    posted_.push_back(message);
  }
  wake_.notify_one();
}

void MessageQueue::SetTimer(unsigned timerId, std::uint32_t periodMs, std::uint32_t now) {
  periodMs = std::clamp<std::uint32_t>(periodMs, 1, kMaxPeriodMs);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_[timerId] = Timer{periodMs, now + periodMs};
  }
  wake_.notify_one();
}

std::optional<ThreadMessage> MessageQueue::TryGet(std::uint32_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  return TryGetLocked(now);
}

std::optional<ThreadMessage> MessageQueue::TryGetLocked(std::uint32_t now) {
  if (!posted_.empty()) {
    ThreadMessage m{ThreadMessage::Kind::Posted, posted_.front()};
    posted_.pop_front();
    return m;
  }
  Timer* earliest = nullptr;
  unsigned earliestId = 0;
  for (auto& [id, timer] : timers_) {
    if (Until(timer.due, now) > 0) continue;
    if (earliest == nullptr || Until(timer.due, earliest->due) < 0) {
      earliest = &timer;
      earliestId = id;
    }
  }
  if (earliest == nullptr) return std::nullopt;
  earliest->due += earliest->periodMs;
  if (Until(earliest->due, now) <= 0) earliest->due = now + earliest->periodMs;
  return ThreadMessage{ThreadMessage::Kind::Timer, earliestId};
}

std::optional<std::uint32_t> MessageQueue::MsUntilNextTimer(std::uint32_t now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return MsUntilNextTimerLocked(now);
}

std::optional<std::uint32_t> MessageQueue::MsUntilNextTimerLocked(std::uint32_t now) const {
  std::optional<std::uint32_t> next;
  for (const auto& entry : timers_) {
    const std::int32_t left = Until(entry.second.due, now);
    const std::uint32_t ms = left > 0 ? static_cast<std::uint32_t>(left) : 0;
    if (!next || ms < *next) next = ms;
  }
  return next;
}

std::optional<ThreadMessage> MessageQueue::Wait(const Clock& clock) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    const std::uint32_t now = clock();
    if (auto m = TryGetLocked(now)) return m;
    const std::uint32_t waitMs = std::min(MsUntilNextTimerLocked(now).value_or(kLongestWaitMs), kLongestWaitMs);
    wake_.wait_for(lock, std::chrono::milliseconds(waitMs));
  }
  return std::nullopt;
}

void MessageQueue::Quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    posted_.clear();
    timers_.clear();
  }
  wake_.notify_all();
}

}  // namespace reports
