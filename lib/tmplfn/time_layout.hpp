// The layout language of Go's time package, shared by formatting and parsing: its elements and
// the lexer that finds the next one in a layout.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel::tmplfn {

enum class LayoutElem {
  None,
  LongMonth,
  Month,
  NumMonth,
  ZeroMonth,
  LongWeekDay,
  WeekDay,
  Day,
  UnderDay,
  ZeroDay,
  UnderYearDay,
  ZeroYearDay,
  Hour,
  Hour12,
  ZeroHour12,
  Minute,
  ZeroMinute,
  Second,
  ZeroSecond,
  LongYear,
  Year,
  PM,
  pm,
  TZ,
  ISO8601TZ,
  ISO8601SecondsTZ,
  ISO8601ShortTZ,
  ISO8601ColonTZ,
  ISO8601ColonSecondsTZ,
  NumTZ,
  NumSecondsTz,
  NumShortTZ,
  NumColonTZ,
  NumColonSecondsTZ,
  FracSecond0,
  FracSecond9,
};

struct LayoutChunk {
  std::string_view prefix;
  LayoutElem elem = LayoutElem::None;
  std::string_view suffix;
  int digits = 0;       // fractional seconds: how many digits
  char separator = '.'; // fractional seconds: "." or ","
};

inline constexpr std::string_view kLongMonths[] = {"January",
                                                   "February",
                                                   "March",
                                                   "April",
                                                   "May",
                                                   "June",
                                                   "July",
                                                   "August",
                                                   "September",
                                                   "October",
                                                   "November",
                                                   "December"};
inline constexpr std::string_view kShortMonths[] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
inline constexpr std::string_view kLongDays[] = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
inline constexpr std::string_view kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool LayoutDigitAt(std::string_view s, std::size_t i);

// The text before the first layout element, the element, and the text after it.
LayoutChunk NextLayoutChunk(std::string_view layout);

} // namespace ostrel::tmplfn
