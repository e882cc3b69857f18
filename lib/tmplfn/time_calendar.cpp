/*
 * Converts between Unix seconds and proleptic Gregorian dates, using month tables and era-based
 * day counts (400-year eras of 146097 days). CivilFromUnix calls DaysFromCivil to find the day of
 * the year.
 */
#include "lib/tmplfn/time_calendar.hpp"

namespace ostrel::tmplfn {

namespace {

// Days before each month in a common year; entry 12 is the length of the year, so DaysIn can
// subtract neighbouring entries.
constexpr int kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

} // namespace

bool IsLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysIn(int month, std::int64_t year) {
  if (month == 2 && IsLeapYear(year)) {
    return 29;
  }
  // For April this is 120 - 90 = 30; month must be 1..12.
  return kDaysBefore[month] - kDaysBefore[month - 1];
}

int DaysBefore(int month) {
  return kDaysBefore[month - 1];
}

// Howard Hinnant's days_from_civil, with the month first brought into 1..12.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Month 14 of 2020 becomes February 2021. Years then start in March, so the leap day ends the
  // year; 1970-01-01 gives 719468 - 719468 = 0.
  year += FloorDiv(month - 1, 12);
  month = FloorMod(month - 1, 12) + 1;
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = FloorDiv(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromUnix(std::int64_t sec) {
  CivilDate c;
  // Floor division keeps the clock positive before 1970: sec -1 gives day -1 at 23:59:59, weekday
  // 3, counting from Thursday (4) on 1970-01-01.
  const std::int64_t days = FloorDiv(sec, 86400);
  const std::int64_t rem = sec - days * 86400;
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  c.weekday = static_cast<int>(FloorMod(days + 4, 7));
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
  return c;
}

} // namespace ostrel::tmplfn
