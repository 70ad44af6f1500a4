// Time: the millisecond tick count, a monotonic clock and the local wall
// clock. Called from any thread.
#pragma once

#include <cstdint>

namespace platform::clock {

// Milliseconds since the system started; wraps after 2^32 ms as GetTickCount does.
std::uint32_t TickCount();

// 100 ns units since an arbitrary start (the system's boot), for measuring
// how long something took: it only moves forward, whatever is done to the
// wall clock (setting it, daylight saving, a time server's correction), and
// does not wrap.
std::uint64_t MonotonicTime();

// The units of MonotonicTime in one second.
inline constexpr std::uint64_t kMonotonicPerSecond = 10000000u;

struct LocalTime {
  int year = 1970;   // e.g. 2024
  int month = 1;     // 1..12
  int day = 1;       // 1..31
  int hour = 0;      // 0..23
  int minute = 0;    // 0..59
  int second = 0;    // 0..59
  int weekday = 4;   // 0 = Sunday
};

LocalTime Now();

// Blocks the calling thread for ms milliseconds.
void SleepMs(std::uint32_t ms);

}  // namespace platform::clock
