// Proleptic Gregorian calendar arithmetic on Unix seconds, for the date kernels.
#pragma once

#include <cstdint>

namespace ostrel::tmplfn {

struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int yday = 1;    // 1..366
  int weekday = 4; // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
};

inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

inline std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
  return a - FloorDiv(a, b) * b;
}

bool IsLeapYear(std::int64_t year);

// Days in month (1..12) of year.
int DaysIn(int month, std::int64_t year);

// Days in the months before month (1..12) in a non-leap year.
int DaysBefore(int month);

// Days from 1970-01-01 to the given date; month and day may lie outside their usual ranges.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);

// The calendar date and clock of a count of seconds since 1970-01-01 00:00:00.
CivilDate CivilFromUnix(std::int64_t sec);

} // namespace ostrel::tmplfn
