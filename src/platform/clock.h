// Time: the millisecond tick count and the local wall clock. Called from any thread.
#pragma once

#include <cstdint>

namespace platform::clock {

// Milliseconds since the system started; wraps after 2^32 ms as GetTickCount does.
std::uint32_t TickCount();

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
