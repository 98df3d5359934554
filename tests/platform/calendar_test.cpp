/*
 * Checks UTC calendar conversion both ways: out-of-range fields are turned into seconds, and those
 * seconds must come back as normalised fields.
 */
#include "platform/calendar.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(CalendarTest, FieldsOutOfRangeNormaliseAndComeBack) {
  struct calendar_case {
    // Fields carry into their neighbours: 540 minutes are nine hours, so 23:540 on 1 January is
    // hour 32 and comes back as 08:00 on the 2nd.
    plat::calendar_time in;
    int64_t seconds;
    plat::calendar_time out;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0, {1970, 1, 1, 0, 0, 0}},
      // One second before 1970 is -1, which timegm also gives for a failure.
      {{1969, 12, 31, 23, 59, 59}, -1, {1969, 12, 31, 23, 59, 59}},
      {{2020, 1, 1, 23, 540, 0}, 1577952000, {2020, 1, 2, 8, 0, 0}},
      {{2021, 1, 1, 0, -1, 0}, 1609459140, {2020, 12, 31, 23, 59, 0}},
      {{2024, 2, 29, 24, 0, 0}, 1709251200, {2024, 3, 1, 0, 0, 0}},
      {{2020, 13, 1, 0, 0, 0}, 1609459200, {2021, 1, 1, 0, 0, 0}},
  };
  for (const calendar_case& c : cases) {
    int64_t s = 0;
    ASSERT_TRUE(plat::utc_seconds(c.in, &s)) << c.in.year;
    EXPECT_EQ(s, c.seconds);
    plat::calendar_time t;
    ASSERT_TRUE(plat::utc_calendar(s, &t));
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::vector<int>{c.out.year, c.out.month, c.out.day, c.out.hour, c.out.minute, c.out.second}));
  }
  int64_t s;
  EXPECT_FALSE(plat::utc_seconds({INT_MIN, 1, 1, 0, 0, 0}, &s));
  plat::calendar_time t;
  // INT64_MAX seconds is some 292 billion years, more than an int year can hold.
  EXPECT_FALSE(plat::utc_calendar(INT64_MAX, &t));
}

}  // namespace
