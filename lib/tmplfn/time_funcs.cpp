/*
 * Implements the template time helpers on top of GoTime. Formatting moves the instant into a zone
 * and calls Format, parsing goes through ParseInLocation with Local, and the duration helpers
 * print Duration values. Each non-Must form calls its Must twin and substitutes a fallback when
 * that reports an error: the zero time for ToDate, the unchanged time for DateModify.
 */
#include "lib/tmplfn/time_funcs.hpp"

#include <limits>

namespace ostrel::tmplfn {

std::string Date(std::string_view layout, const GoTime& t) {
  return t.In(Local()).Format(layout);
}

std::string DateInZone(std::string_view layout, const GoTime& t, std::string_view zone) {
  auto loc = LoadLocation(zone);
  // A zone LoadLocation cannot resolve falls back to UTC rather than failing, so a misspelt zone
  // prints UTC wall time.
  return t.In(loc ? *loc : UTC()).Format(layout);
}

std::string HtmlDate(const GoTime& t) {
  return Date("2006-01-02", t);
}

std::string HtmlDateInZone(const GoTime& t, std::string_view zone) {
  return DateInZone("2006-01-02", t, zone);
}

GoTime ToDate(std::string_view layout, std::string_view value) {
  auto t = MustToDate(layout, value);
  // GoTime{} is Go's zero time, January 1 of year 1 UTC, for which IsZero holds.
  return t ? *t : GoTime{};
}

Result<GoTime> MustToDate(std::string_view layout, std::string_view value) {
  return ParseInLocation(layout, value, Local());
}

GoTime DateModify(std::string_view duration, const GoTime& t) {
  auto moved = MustDateModify(duration, t);
  return moved ? *moved : t;
}

Result<GoTime> MustDateModify(std::string_view duration, const GoTime& t) {
  auto d = Duration::Parse(duration);
  if (!d) {
    return Fail(d.error());
  }
  return t.Add(*d);
}

std::string DurationOfSeconds(std::int64_t seconds) {
  return (seconds * Second).String();
}

std::string DurationOfSecondsText(std::string_view text) {
  // strconv.ParseInt(text, 10, 64): the library keeps the clamped value of an out-of-range
  // number and 0 for anything that is not a number.
  std::string_view digits = text;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return DurationOfSeconds(0);
  }
  std::uint64_t n = 0;
  bool overflow = false;
  // overflow stays set but the loop still runs to the end, so "99999999999999999999x" gives 0, not
  // the clamped limit.
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return DurationOfSeconds(0);
    }
    // The bound keeps n * 10 + 9 within uint64; past it the digits are only checked, not added.
    if (n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
      overflow = true;
    } else {
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::int64_t value = 0;
  if (!neg) {
    value = overflow || n > max ? std::numeric_limits<std::int64_t>::max()
                                : static_cast<std::int64_t>(n);
  } else {
    // The negative limit is one larger in magnitude: "-9223372036854775808" gives n = max + 1, and
    // 0 - n wraps to exactly the int64 minimum.
    value = overflow || n > max + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : static_cast<std::int64_t>(0 - n);
  }
  return DurationOfSeconds(value);
}

std::string DurationRound(Duration d) {
  std::uint64_t u = static_cast<std::uint64_t>(d.Nanoseconds());
  if (d.Nanoseconds() < 0) {
    u = 0 - u;
  }
  constexpr std::uint64_t second = 1'000'000'000;
  constexpr std::uint64_t minute = 60 * second;
  constexpr std::uint64_t hour = 60 * minute;
  constexpr std::uint64_t day = 24 * hour;
  constexpr std::uint64_t month = 30 * day;
  constexpr std::uint64_t year = 365 * day;

  struct Unit {
    std::uint64_t size;
    const char* suffix;
  };

  constexpr Unit units[] = {
      {year, "y"}, {month, "mo"}, {day, "d"}, {hour, "h"}, {minute, "m"}, {second, "s"}};
  // Units are tried from largest down with a strict comparison: 400h exceeds a day but not a
  // 30-day month, so it prints 400 / 24 = "16d", while exactly 24h only exceeds an hour.
  for (const Unit& unit : units) {
    if (u > unit.size) {
      return std::to_string(u / unit.size) + unit.suffix;
    }
  }
  return "0s";
}

std::string DurationRoundText(std::string_view text) {
  auto d = Duration::Parse(text);
  return DurationRound(d ? *d : Duration());
}

std::string DurationRoundSince(const GoTime& t, const GoTime& now) {
  return DurationRound(now.Sub(t));
}

std::string Ago(const GoTime& t, const GoTime& now) {
  return now.Sub(t).Round(Second).String();
}

std::string UnixEpoch(const GoTime& t) {
  // sec counts from the Unix epoch whatever loc is, so the zone never changes the result.
  return std::to_string(t.sec);
}

} // namespace ostrel::tmplfn
