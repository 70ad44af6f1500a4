// A thread's message queue with periodic timers of its own: the portable
// stand-in for a thread message queue with window-less timers. Any thread
// posts; the owning thread (the report thread) arms timers and takes messages.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace reports {

struct ThreadMessage {
  enum class Kind {
    Posted,  // `id` is the posted message's value
    Timer,   // `id` is the id of the timer that fired
  };
  Kind kind = Kind::Posted;
  unsigned id = 0;
};

// Times are tick counts in milliseconds (platform::clock::TickCount); they
// may wrap around 2^32, and periods are below 2^31 ms.
class MessageQueue {
 public:
  using Clock = std::function<std::uint32_t()>;

  // The longest timer period, as a window-less timer holds it (USER_TIMER_MAXIMUM).
  static constexpr std::uint32_t kMaxPeriodMs = 0x7FFFFFFF;

  MessageQueue() = default;
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Appends a message; messages are taken in posting order. Dropped once
  // Quit() was called. Any thread.
  void Post(unsigned message);

  // Arms timer `timerId` to fire every periodMs (capped to kMaxPeriodMs, at
  // least 1), the first time periodMs after `now`. Replaces the timer of that
  // id if it was armed; other timers are not touched.
  void SetTimer(unsigned timerId, std::uint32_t periodMs, std::uint32_t now);

  // The next message at time `now` without waiting: posted messages first, in
  // posting order; else the timer that has been due longest. A fired timer is
  // due again one period after its due time; firings missed while the owner
  // was busy are not made up (at most one is pending per timer). Empty when
  // nothing is due.
  std::optional<ThreadMessage> TryGet(std::uint32_t now);

  // Milliseconds from `now` until the next timer is due (0 when one is due);
  // empty when no timer is armed.
  std::optional<std::uint32_t> MsUntilNextTimer(std::uint32_t now) const;

  // Blocks until a message is there (as TryGet at clock()), or returns empty
  // once Quit() was called.
  std::optional<ThreadMessage> Wait(const Clock& clock);

  // Ends Wait() for good and drops what is queued. Any thread.
  void Quit();

 private:
  struct Timer {
    std::uint32_t periodMs = 0;
    std::uint32_t due = 0;
  };

  std::optional<ThreadMessage> TryGetLocked(std::uint32_t now);
  std::optional<std::uint32_t> MsUntilNextTimerLocked(std::uint32_t now) const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<unsigned> posted_;
  std::map<unsigned, Timer> timers_;
  bool quit_ = false;
};

}  // namespace reports
