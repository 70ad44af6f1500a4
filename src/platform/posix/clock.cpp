// Monotonic tick count and the host's local time.
#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace platform::clock {

std::uint32_t TickCount() {
  timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);  // wraps as GetTickCount does
}

std::uint64_t MonotonicTime() {
  timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * kMonotonicPerSecond + static_cast<std::uint64_t>(ts.tv_nsec) / 100u;
}

LocalTime Now() {
  // Every log line asks for the time; the broken-down time changes once a
  // second, so each thread keeps the last one it computed.
  thread_local time_t cachedAt = static_cast<time_t>(-1);
  thread_local LocalTime cached;
  time_t t = ::time(nullptr);
  if (t != cachedAt || t == static_cast<time_t>(-1)) {
    struct tm tm {};
    ::localtime_r(&t, &tm);
    cached = LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
    cachedAt = t;
  }
  return cached;
}

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform::clock
