// Wall-clock arithmetic for the TV information store: the local time a given
// number of seconds ago, and the time text the store writes. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace hid {

// The local date and time `seconds` before `now` (a valid local time), by the
// Gregorian calendar: the borrow runs across minutes, hours, days, month ends
// (29 February in leap years) and years. The weekday follows the date. Daylight
// saving is not considered: the result is the wall clock read back.
platform::clock::LocalTime SecondsBefore(const platform::clock::LocalTime& now, std::uint32_t seconds);

// "%4d.%.2d.%.2d %.2d:%.2d:%.2d" of the time (e.g. "2024.05.06 07:08:09"), at
// most 31 characters.
std::string TimeText(const platform::clock::LocalTime& time);

// Days in the month (1..12) of the year; 0 for a month out of range.
int DaysInMonth(int year, int month);

}  // namespace hid
