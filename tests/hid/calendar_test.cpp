// The power-on time: the local time minus the panel's running time, with the
// borrow across midnight, month ends, leap days and years; and its text form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hid/calendar.h"

namespace {

using platform::clock::LocalTime;

TEST(CalendarTest, SecondsBeforeBorrowsAcrossTheCalendar) {
  struct Case {
    const char* what;
    LocalTime now;
    std::uint32_t seconds;
    const char* expected;
    int expectedWeekday;
  };
  const Case cases[] = {
      {"nothing to borrow", {2024, 5, 6, 7, 8, 9, 1}, 90, "2024.05.06 07:06:39", 1},
      {"no running time", {2024, 5, 6, 7, 8, 9, 1}, 0, "2024.05.06 07:08:09", 1},
      {"midnight and a leap month end", {2024, 3, 1, 0, 0, 30, 5}, 3600, "2024.02.29 23:00:30", 4},
      {"month end of a common year", {2023, 3, 1, 0, 0, 0, 3}, 1, "2023.02.28 23:59:59", 2},
      {"a century is no leap year", {2100, 3, 1, 0, 0, 0, 1}, 1, "2100.02.28 23:59:59", 0},
      {"every 400th year is one", {2000, 3, 1, 0, 0, 0, 3}, 1, "2000.02.29 23:59:59", 2},
      {"new year's eve", {2024, 1, 1, 0, 0, 0, 1}, 1, "2023.12.31 23:59:59", 0},
      {"a whole leap year", {2024, 1, 1, 0, 0, 0, 1}, 366u * 86400u, "2022.12.31 00:00:00", 6},
      {"four years and a day", {2021, 3, 1, 12, 0, 0, 1}, (4u * 365u + 1u) * 86400u, "2017.03.01 12:00:00", 3},
      {"a 31-day borrow onto a 29-day month", {2024, 3, 31, 10, 0, 0, 0}, 31u * 86400u, "2024.02.29 10:00:00", 4},
      {"within the day, to its first second", {2024, 12, 31, 23, 59, 59, 2}, 86399, "2024.12.31 00:00:00", 2},
      {"the largest running time", {2024, 5, 6, 7, 8, 9, 1}, 4294967295u, "1888.03.30 00:39:54", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LocalTime t = hid::SecondsBefore(c.now, c.seconds);
    EXPECT_EQ(c.expected, hid::TimeText(t));
    EXPECT_EQ(c.expectedWeekday, t.weekday);
  }
}

// Every result is a valid date, and going back one more second from it is the
// same as going back one second more from the start: no day is skipped or
// repeated at any month end over four years (2024 a leap year).
TEST(CalendarTest, ConsecutiveDaysFormAnUnbrokenSequence) {
  const LocalTime start{2025, 1, 1, 0, 0, 0, 3};
  LocalTime previous = start;
  for (std::uint32_t day = 1; day <= 3 * 365 + 366; ++day) {
    const LocalTime t = hid::SecondsBefore(start, day * 86400u);
    SCOPED_TRACE(hid::TimeText(t));
    ASSERT_GE(t.month, 1);
    ASSERT_LE(t.month, 12);
    ASSERT_GE(t.day, 1);
    ASSERT_LE(t.day, hid::DaysInMonth(t.year, t.month));
    // One second before the previous result is the last second of this day.
    const LocalTime lastSecond = hid::SecondsBefore(previous, 1);
    EXPECT_EQ(t.year, lastSecond.year);
    EXPECT_EQ(t.month, lastSecond.month);
    EXPECT_EQ(t.day, lastSecond.day);
    EXPECT_EQ("23:59:59", hid::TimeText(lastSecond).substr(11));
    EXPECT_EQ((previous.weekday + 6) % 7, t.weekday);
    previous = t;
  }
  EXPECT_EQ("2021.01.01 00:00:00", hid::TimeText(previous));
  EXPECT_EQ(5, previous.weekday);  // a Friday
}

TEST(CalendarTest, MonthLengths) {
  struct Case {
    int year;
    int month;
    int days;
  };
  const Case cases[] = {{2023, 1, 31}, {2023, 2, 28}, {2024, 2, 29}, {1900, 2, 28}, {2000, 2, 29},
                        {2023, 4, 30}, {2023, 12, 31}, {2023, 0, 0}, {2023, 13, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
    EXPECT_EQ(c.days, hid::DaysInMonth(c.year, c.month));
  }
}

TEST(CalendarTest, TimeTextPadsEveryField) {
  EXPECT_EQ("2024.05.06 07:08:09", hid::TimeText(LocalTime{2024, 5, 6, 7, 8, 9, 1}));
  EXPECT_EQ("1999.12.31 23:59:59", hid::TimeText(LocalTime{1999, 12, 31, 23, 59, 59, 5}));
  EXPECT_EQ(" 999.01.01 00:00:00", hid::TimeText(LocalTime{999, 1, 1, 0, 0, 0, 0}));
}

}  // namespace
