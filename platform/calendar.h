// Calendar times in UTC, in place of the runtime's 64-bit time functions.
//
// The system moves a date by hours and minutes and has the runtime normalise
// the fields again (a minute of 75, an hour of 30, a day past the month's
// end). Both directions here are UTC: `timegm` from fields to seconds and
// `gmtime_r` back, a pair that undoes itself exactly, so a result never
// depends on the machine's time zone (TZ) or on its daylight-saving gaps, as
// a local-time pair (mktime with localtime_r) would.
#pragma once

#include <cstdint>

namespace plat {

struct calendar_time {
  int year = 0;   // in full
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Seconds since 1970-01-01 00:00:00 UTC of the fields, which may lie out of
// their ranges (normalised as the calendar does); false when the result
// cannot be represented.
bool utc_seconds(const calendar_time& t, int64_t* seconds);
// The calendar fields of seconds since 1970 in UTC; false when out of range.
bool utc_calendar(int64_t seconds, calendar_time* t);

}  // namespace plat
