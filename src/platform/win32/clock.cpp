// Time on Windows: GetTickCount, the performance counter, the local wall clock and Sleep.
#include "platform/clock.h"

#include <windows.h>

namespace platform::clock {

std::uint32_t TickCount() { return GetTickCount(); }

std::uint64_t MonotonicTime() {
  // The performance counter runs from boot at a fixed frequency and is not
  // moved when the clock is set; it exists on every Windows since XP.
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? static_cast<std::uint64_t>(f.QuadPart) : 1u;
  }();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  const auto c = static_cast<std::uint64_t>(counter.QuadPart);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  return c / frequency * kMonotonicPerSecond + c % frequency * kMonotonicPerSecond / frequency;
}

LocalTime Now() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.weekday = st.wDayOfWeek;
  return t;
}

void SleepMs(std::uint32_t ms) { Sleep(ms); }

}  // namespace platform::clock
