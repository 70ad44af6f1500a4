// Calendar borrowing for the power-on time of the panel.
#include "hid/calendar.h"

#include <cstdio>

namespace hid {

namespace {

constexpr std::uint32_t kSecondsPerDay = 86400;
constexpr std::size_t kTimeTextBuffer = 32;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

platform::clock::LocalTime SecondsBefore(const platform::clock::LocalTime& now, std::uint32_t seconds) {
  platform::clock::LocalTime t = now;
  std::uint32_t days = seconds / kSecondsPerDay;
  long secondOfDay = static_cast<long>(t.hour) * 3600 + t.minute * 60 + t.second -
                     static_cast<long>(seconds % kSecondsPerDay);
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    ++days;
  }
  t.hour = static_cast<int>(secondOfDay / 3600);
  t.minute = static_cast<int>(secondOfDay / 60 % 60);
  t.second = static_cast<int>(secondOfDay % 60);

  const std::uint32_t totalDays = days;
  // Borrow whole months while the days to go back reach into an earlier
  // month: at most about 1,650 rounds for the largest count (136 years).
  while (days >= static_cast<std::uint32_t>(t.day)) {
    days -= static_cast<std::uint32_t>(t.day);
    if (--t.month == 0) {
      t.month = 12;
      --t.year;
    }
    t.day = DaysInMonth(t.year, t.month);
  }
  t.day -= static_cast<int>(days);
  t.weekday = ((now.weekday - static_cast<int>(totalDays % 7)) % 7 + 7) % 7;
  return t;
}

std::string TimeText(const platform::clock::LocalTime& time) {
  char buf[kTimeTextBuffer] = {};
  std::snprintf(buf, sizeof buf, "%4d.%.2d.%.2d %.2d:%.2d:%.2d", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  return buf;
}

}  // namespace hid
