#include "platform/calendar.h"

#include <cerrno>
#include <climits>
#include <ctime>

namespace plat {

bool utc_seconds(const calendar_time& t, int64_t* seconds) {
  // tm's year counts from 1900 in an int: keep the subtraction in range.
  if (t.year < INT_MIN + 1900) return false;
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  errno = 0;
  const std::time_t r = timegm(&tm);
  // -1 is also one second before 1970: only errno tells the two apart.
  if (r == std::time_t(-1) && errno != 0) return false;
  *seconds = int64_t(r);
  return true;
}

bool utc_calendar(int64_t seconds, calendar_time* t) {
  const std::time_t s = std::time_t(seconds);
  std::tm tm{};
  if (!gmtime_r(&s, &tm) || tm.tm_year > INT_MAX - 1900) return false;
  t->year = tm.tm_year + 1900;
  t->month = tm.tm_mon + 1;
  t->day = tm.tm_mday;
  t->hour = tm.tm_hour;
  t->minute = tm.tm_min;
  t->second = tm.tm_sec;
  return true;
}

}  // namespace plat
