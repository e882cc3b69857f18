/*
 * Implements GoTime's constructors, arithmetic and layout formatting after Go's time package. A
 * time is Unix seconds, nanoseconds kept in 0..999999999, and a location. Unix and Date normalize
 * their inputs, and Add and Sub use wrapping 64-bit arithmetic. Format looks up the zone offset at
 * the instant and converts to a local CivilDate once. It then walks the layout chunk by chunk,
 * copying each literal prefix and appending the named field through appendInt, appendNano and
 * appendZone.
 */
#include "lib/tmplfn/time_format.hpp"

#include "lib/tmplfn/time_calendar.hpp"
#include "lib/tmplfn/time_layout.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace ostrel::tmplfn {

namespace {

void appendInt(std::string& b, std::int64_t x, int width) {
  // Negating in unsigned arithmetic keeps the smallest int64 representable; width pads the digits
  // only, so appendInt(b, -5, 2) writes "-05".
  std::uint64_t u = static_cast<std::uint64_t>(x);
  if (x < 0) {
    b += '-';
    u = 0 - u;
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (int pad = n; pad < width; ++pad) {
    b += '0';
  }
  while (n > 0) {
    b += buf[--n];
  }
}

void appendNano(std::string& b, std::int64_t nanosec, const LayoutChunk& c) {
  // FracSecond9 drops trailing zeros, and the separator as well when nothing is left; FracSecond0
  // always prints exactly its digit count.
  const bool trim = c.elem == LayoutElem::FracSecond9;
  const int n = std::min(c.digits, 9);
  if (trim && (n == 0 || nanosec == 0)) {
    return;
  }
  b += c.separator;
  std::string digits;
  // Nine zero-padded digits cut to the first n: nanosec 120000000 with 3 digits gives "120", which
  // trimming makes "12".
  appendInt(digits, nanosec, 9);
  digits.resize(static_cast<std::size_t>(n));
  if (trim) {
    while (!digits.empty() && digits.back() == '0') {
      digits.pop_back();
    }
    if (digits.empty()) {
      // Takes back the separator appended above, since no digits follow it.
      b.pop_back();
    }
  }
  b += digits;
}

bool isIso(LayoutElem s) {
  return s == LayoutElem::ISO8601TZ || s == LayoutElem::ISO8601ColonTZ
         || s == LayoutElem::ISO8601SecondsTZ || s == LayoutElem::ISO8601ShortTZ
         || s == LayoutElem::ISO8601ColonSecondsTZ;
}

bool isNumericZone(LayoutElem s) {
  return isIso(s) || s == LayoutElem::NumTZ || s == LayoutElem::NumColonTZ
         || s == LayoutElem::NumSecondsTz || s == LayoutElem::NumShortTZ
         || s == LayoutElem::NumColonSecondsTZ;
}

// offset is in seconds east of UTC and zone in whole minutes, so -19800 gives "-", "05" and "30",
// or "-05:30" with a colon.
void appendZone(std::string& b, LayoutElem elem, int offset) {
  // The ISO forms write a zero offset as "Z"; the others write it as digits.
  if (offset == 0 && isIso(elem)) {
    b += 'Z';
    return;
  }
  int zone = offset / 60;
  int absoffset = offset;
  if (zone < 0) {
    b += '-';
    zone = -zone;
    absoffset = -absoffset;
  } else {
    b += '+';
  }
  appendInt(b, zone / 60, 2);
  const bool colon = elem == LayoutElem::ISO8601ColonTZ || elem == LayoutElem::NumColonTZ
                     || elem == LayoutElem::ISO8601ColonSecondsTZ
                     || elem == LayoutElem::NumColonSecondsTZ;
  if (colon) {
    b += ':';
  }
  // The short forms write hours only.
  if (elem != LayoutElem::NumShortTZ && elem != LayoutElem::ISO8601ShortTZ) {
    appendInt(b, zone % 60, 2);
  }
  if (elem == LayoutElem::ISO8601SecondsTZ || elem == LayoutElem::NumSecondsTz
      || elem == LayoutElem::NumColonSecondsTZ || elem == LayoutElem::ISO8601ColonSecondsTZ) {
    if (colon) {
      b += ':';
    }
    // absoffset % 60 is the seconds left after whole minutes.
    appendInt(b, absoffset % 60, 2);
  }
}

} // namespace

GoTime GoTime::Unix(std::int64_t sec, std::int64_t nsec, LocationPtr loc) {
  // Moves whole seconds out of nsec by floor division: Unix(0, -1) is second -1, nanosecond
  // 999999999.
  if (nsec < 0 || nsec >= 1'000'000'000) {
    sec += FloorDiv(nsec, 1'000'000'000);
    nsec = FloorMod(nsec, 1'000'000'000);
  }
  return {sec, static_cast<std::int32_t>(nsec), std::move(loc)};
}

GoTime GoTime::Now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return Unix(FloorDiv(ns, 1'000'000'000), FloorMod(ns, 1'000'000'000), Local());
}

GoTime GoTime::Date(std::int64_t year,
                    std::int64_t month,
                    std::int64_t day,
                    std::int64_t hour,
                    std::int64_t minute,
                    std::int64_t second,
                    std::int64_t nsec,
                    LocationPtr loc) {
  if (!loc) {
    loc = UTC();
  }
  second += FloorDiv(nsec, 1'000'000'000);
  nsec = FloorMod(nsec, 1'000'000'000);
  // The wall clock counted as if it were UTC; fields out of range carry over, so hour 25 becomes
  // 01:00 on the next day.
  std::int64_t unix = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Look the offset up as if the wall time were UTC, then again at the corrected instant when
  // that lands in another zone period (near a transition).
  const ZoneAt guess = loc->Lookup(unix);
  int offset = guess.offset;
  if (offset != 0) {
    // Wall 12:00 in a zone at +3600 is 11:00 UTC; the offset is looked up again only when that
    // instant lies outside the period found first.
    const std::int64_t utc = unix - offset;
    if (utc < guess.start || utc >= guess.end) {
      offset = loc->Lookup(utc).offset;
    }
    unix -= offset;
  }
  return {unix, static_cast<std::int32_t>(nsec), std::move(loc)};
}

GoTime GoTime::Add(Duration d) const {
  const std::int64_t ns = d.Nanoseconds();
  // Go's int64 arithmetic wraps around; so does ours.
  auto s = static_cast<std::int64_t>(static_cast<std::uint64_t>(sec)
                                     + static_cast<std::uint64_t>(ns / 1'000'000'000));
  // Division and remainder truncate toward zero, so n can be negative; the carry or borrow below
  // brings it back to 0..999999999. nsec 100 plus -200ns borrows a second, leaving 999999900.
  std::int64_t n = nsec + ns % 1'000'000'000;
  if (n >= 1'000'000'000) {
    s = static_cast<std::int64_t>(static_cast<std::uint64_t>(s) + 1);
    n -= 1'000'000'000;
  } else if (n < 0) {
    s = static_cast<std::int64_t>(static_cast<std::uint64_t>(s) - 1);
    n += 1'000'000'000;
  }
  return {s, static_cast<std::int32_t>(n), loc};
}

Duration GoTime::Sub(const GoTime& u) const {
  // Go's check: the wrapped difference is right exactly when adding it back gives t.
  const auto secs = static_cast<std::int64_t>(static_cast<std::uint64_t>(sec)
                                              - static_cast<std::uint64_t>(u.sec));
  const Duration d = secs * Second + Duration(nsec - u.nsec);
  const GoTime back = u.Add(d);
  if (back.sec == sec && back.nsec == nsec) {
    return d;
  }
  // An overflowed difference saturates in the direction of the true difference.
  const bool before = sec < u.sec || (sec == u.sec && nsec < u.nsec);
  return before ? MinDuration : MaxDuration;
}

std::string GoTime::Format(std::string_view layout) const {
  const ZoneAt zone = Loc().Lookup(sec);
  // One lookup at the instant; the offset turns the clock into local wall time for every field.
  const CivilDate c = CivilFromUnix(sec + zone.offset);
  std::string b;
  while (!layout.empty()) {
    const LayoutChunk chunk = NextLayoutChunk(layout);
    // The literal text before the element is copied, and None means the rest of the layout is
    // literal.
    b += chunk.prefix;
    if (chunk.elem == LayoutElem::None) {
      break;
    }
    layout = chunk.suffix;
    switch (chunk.elem) {
    case LayoutElem::Year: {
      // Two digits of the absolute year: 2024 gives "24".
      appendInt(b, (c.year < 0 ? -c.year : c.year) % 100, 2);
      break;
    }
    case LayoutElem::LongYear:
      appendInt(b, c.year, 4);
      break;
    case LayoutElem::Month:
      b += kShortMonths[c.month - 1];
      break;
    case LayoutElem::LongMonth:
      b += kLongMonths[c.month - 1];
      break;
    case LayoutElem::NumMonth:
      appendInt(b, c.month, 0);
      break;
    case LayoutElem::ZeroMonth:
      appendInt(b, c.month, 2);
      break;
    case LayoutElem::WeekDay:
      b += kShortDays[c.weekday];
      break;
    case LayoutElem::LongWeekDay:
      b += kLongDays[c.weekday];
      break;
    case LayoutElem::Day:
      appendInt(b, c.day, 0);
      break;
    case LayoutElem::UnderDay:
      if (c.day < 10) {
        b += ' ';
      }
      appendInt(b, c.day, 0);
      break;
    case LayoutElem::ZeroDay:
      appendInt(b, c.day, 2);
      break;
    case LayoutElem::UnderYearDay:
      // Pads with spaces to three columns: day 7 of the year gives "  7".
      if (c.yday < 100) {
        b += c.yday < 10 ? "  " : " ";
      }
      appendInt(b, c.yday, 0);
      break;
    case LayoutElem::ZeroYearDay:
      appendInt(b, c.yday, 3);
      break;
    case LayoutElem::Hour:
      appendInt(b, c.hour, 2);
      break;
    case LayoutElem::Hour12:
    case LayoutElem::ZeroHour12: {
      // Noon is 12PM, midnight 12AM.
      const int hr = c.hour % 12 == 0 ? 12 : c.hour % 12;
      appendInt(b, hr, chunk.elem == LayoutElem::ZeroHour12 ? 2 : 0);
      break;
    }
    case LayoutElem::Minute:
      appendInt(b, c.minute, 0);
      break;
    case LayoutElem::ZeroMinute:
      appendInt(b, c.minute, 2);
      break;
    case LayoutElem::Second:
      appendInt(b, c.second, 0);
      break;
    case LayoutElem::ZeroSecond:
      appendInt(b, c.second, 2);
      break;
    case LayoutElem::PM:
      b += c.hour >= 12 ? "PM" : "AM";
      break;
    case LayoutElem::pm:
      b += c.hour >= 12 ? "pm" : "am";
      break;
    case LayoutElem::TZ:
      // An unnamed zone prints its offset with any leftover seconds dropped, since this form has
      // no seconds field.
      if (!zone.name.empty()) {
        b += zone.name;
      } else {
        // A zone without a name prints as -0700.
        appendZone(b, LayoutElem::NumTZ, zone.offset - zone.offset % 60);
      }
      break;
    case LayoutElem::FracSecond0:
    case LayoutElem::FracSecond9:
      appendNano(b, nsec, chunk);
      break;
    default:
      // Elements without a case of their own and not numeric zones write nothing.
      if (isNumericZone(chunk.elem)) {
        appendZone(b, chunk.elem, zone.offset);
      }
      break;
    }
  }
  return b;
}

std::string GoTime::String() const {
  // Go's default layout: date, clock with fractional seconds trimmed of zeros, numeric offset and
  // zone name.
  return Format("2006-01-02 15:04:05.999999999 -0700 MST");
}

} // namespace ostrel::tmplfn
