// Time on Windows: GetTickCount, the local wall clock and Sleep.
#include "platform/clock.h"

#include <windows.h>

namespace platform::clock {

std::uint32_t TickCount() { return GetTickCount(); }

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
