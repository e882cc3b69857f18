// Go's time.Time as a small record, with Go's layout formatting and parsing (time.Format,
// time.Parse, time.ParseInLocation) and its default printing.
//
// A layout is text written as the reference time Mon Jan 2 15:04:05 MST 2006 would look:
// 2006 06 | January Jan 1 01 | Monday Mon | 2 _2 02 __2 002 | 15 3 03 | 4 04 | 5 05 | PM pm |
// MST | Z0700 Z07:00 Z07 Z070000 Z07:00:00 -0700 -07:00 -07 -070000 -07:00:00 |
// .000 .999 ,000 ,999 (fractions, any count of digits).
#pragma once

#include "lib/base/duration.hpp"
#include "lib/base/error.hpp"
#include "lib/tmplfn/time_zone.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::tmplfn {

// Seconds since 1970-01-01 UTC of Go's zero time, January 1, year 1, 00:00:00 UTC.
inline constexpr std::int64_t kZeroTimeUnix = -62135596800;

struct GoTime {
  std::int64_t sec = kZeroTimeUnix; // since 1970-01-01 00:00:00 UTC
  std::int32_t nsec = 0;            // 0 .. 999999999
  LocationPtr loc;                  // null means UTC

  static GoTime Unix(std::int64_t sec, std::int64_t nsec = 0, LocationPtr loc = nullptr);

  // time.Now in Local.
  static GoTime Now();

  // time.Date: fields out of range are normalised (month 13 is January of the next year); the
  // offset is that of loc at the wall time (the later one when the clock was set back).
  static GoTime Date(std::int64_t year,
                     std::int64_t month,
                     std::int64_t day,
                     std::int64_t hour,
                     std::int64_t minute,
                     std::int64_t second,
                     std::int64_t nsec,
                     LocationPtr loc);

  const Location& Loc() const { return loc ? *loc : *UTC(); }

  bool IsZero() const { return sec == kZeroTimeUnix && nsec == 0; }

  GoTime In(LocationPtr l) const { return {sec, nsec, std::move(l)}; }

  GoTime Add(Duration d) const;

  // t - u, saturated at the smallest and largest durations (time.Time.Sub).
  Duration Sub(const GoTime& u) const;

  // time.Time.Format.
  std::string Format(std::string_view layout) const;

  // "2006-01-02 15:04:05.999999999 -0700 MST", as fmt's %v prints a time without a monotonic
  // reading.
  std::string String() const;
};

// time.Parse: a time without a zone in the text is UTC. Errors read as Go's:
// `parsing time "bad" as "2006-01-02": cannot parse "bad" as "2006"`.
Result<GoTime> Parse(std::string_view layout, std::string_view value);

// time.ParseInLocation: a time without a zone in the text is in loc, and an offset or
// abbreviation in the text that loc has at that time gives loc.
Result<GoTime> ParseInLocation(std::string_view layout, std::string_view value, LocationPtr loc);

} // namespace ostrel::tmplfn
