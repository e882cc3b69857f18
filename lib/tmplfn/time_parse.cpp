/*
 * Parses text against a Go layout. parse walks the layout with NextLayoutChunk: skip matches each
 * literal prefix, parseElement reads one element into a shared ParseState, and a syntax or range
 * error stops the walk with a Go-style message. Afterwards AM/PM, day of year and missing fields
 * are resolved, the day is checked against its month, and the zone is chosen in order: UTC,
 * numeric offset, abbreviation, then the default location. Parse and ParseInLocation differ only
 * in the default location and the zone used to match offsets and abbreviations.
 */
#include "lib/base/quote.hpp"
#include "lib/tmplfn/time_calendar.hpp"
#include "lib/tmplfn/time_format.hpp"
#include "lib/tmplfn/time_layout.hpp"

#include <limits>

namespace ostrel::tmplfn {

namespace {

bool commaOrPeriod(char c) {
  return c == '.' || c == ',';
}

// Digits at the front of s; false when there are none or the value overflows.
bool leadingInt(std::string_view& s, std::int64_t& x) {
  x = 0;
  std::size_t i = 0;
  // Stops at the first non-digit; with no digits at all it returns true with x = 0 and s
  // unchanged, which callers detect by length.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (x > std::numeric_limits<std::int64_t>::max() / 10) {
      return false;
    }
    x = x * 10 + (s[i] - '0');
    if (x < 0) {
      return false;
    }
  }
  s.remove_prefix(i);
  return true;
}

bool atoi(std::string_view s, std::int64_t& x) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Everything after the sign must be digits; any other trailing byte gives false with x reset to
  // 0.
  if (!leadingInt(s, x) || !s.empty()) {
    x = 0;
    return false;
  }
  if (neg) {
    x = -x;
  }
  return true;
}

// One or two digits (exactly two when fixed).
bool getnum(std::string_view& s, bool fixed, std::int64_t& n) {
  if (!LayoutDigitAt(s, 0)) {
    return false;
  }
  if (!LayoutDigitAt(s, 1)) {
    if (fixed) {
      return false;
    }
    n = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  // Two digits are taken whenever present, even when not fixed: "123" reads 12 and leaves "3".
  n = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// One to three digits (exactly three when fixed).
bool getnum3(std::string_view& s, bool fixed, std::int64_t& n) {
  n = 0;
  std::size_t i = 0;
  for (; i < 3 && LayoutDigitAt(s, i); ++i) {
    n = n * 10 + (s[i] - '0');
  }
  // Fixed needs all three digits: "07" fails for 002 but reads 7 for __2.
  if (i == 0 || (fixed && i != 3)) {
    return false;
  }
  s.remove_prefix(i);
  return true;
}

// ASCII case-insensitive prefix match against a table of names.
bool lookupName(const std::string_view* table,
                std::size_t count,
                std::string_view& value,
                std::int64_t& index) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view v = table[i];
    if (value.size() < v.size()) {
      continue;
    }
    bool match = true;
    for (std::size_t k = 0; k < v.size() && match; ++k) {
      char c1 = value[k];
      char c2 = v[k];
      if (c1 != c2) {
        // OR-ing 0x20 folds ASCII upper case to lower; the range test stops the fold from equating
        // non-letters such as '@' and '`'.
        c1 = static_cast<char>(c1 | 0x20);
        c2 = static_cast<char>(c2 | 0x20);
        match = c1 == c2 && c1 >= 'a' && c1 <= 'z';
      }
    }
    // The first entry that is a prefix wins, and value may continue after it: "June" against the
    // short months matches "Jun" and leaves "e".
    if (match) {
      value.remove_prefix(v.size());
      index = static_cast<std::int64_t>(i);
      return true;
    }
  }
  return false;
}

std::string_view cutspace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') {
    s.remove_prefix(1);
  }
  return s;
}

// Matches the layout's literal text; a space in it matches any run of spaces.
bool skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    // A layout space matches a run of spaces in value, or the end of value, but no other byte.
    if (prefix[0] == ' ') {
      if (!value.empty() && value[0] != ' ') {
        return false;
      }
      prefix = cutspace(prefix);
      value = cutspace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) {
      return false;
    }
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// value starts with "." or "," and nbytes counts it and the digits.
bool parseNanoseconds(std::string_view value,
                      std::size_t nbytes,
                      std::int64_t& ns,
                      std::string& rangeErr) {
  if (!commaOrPeriod(value[0])) {
    return false;
  }
  // Only nine digits after the separator fit nanoseconds; later digits are cut off, not rounded.
  if (nbytes > 10) {
    value = value.substr(0, 10);
    nbytes = 10;
  }
  if (!atoi(value.substr(1, nbytes - 1), ns)) {
    return false;
  }
  // A sign after the separator, possible for FracSecond0 whose bytes are not checked as digits,
  // reads as a negative count and is reported as a range error.
  if (ns < 0) {
    rangeErr = "fractional second";
    return true;
  }
  // Scales by the digits missing from nine: ".5" has nbytes 2, so 5 is multiplied by 10 eight
  // times to 500000000.
  for (std::size_t i = nbytes; i < 10; ++i) {
    ns *= 10;
  }
  return true;
}

std::size_t parseSignedOffset(std::string_view value) {
  if (value.empty() || (value[0] != '-' && value[0] != '+')) {
    return 0;
  }
  std::string_view rest = value.substr(1);
  std::int64_t x = 0;
  // Needs at least one digit and a value of at most 12; the length counts the sign, so "GMT+3" is
  // 3 + 2 = 5 bytes while "GMT+13" stops after "GMT".
  if (!leadingInt(rest, x) || rest.size() == value.size() - 1 || x > 12) {
    return 0;
  }
  return value.size() - rest.size();
}

// How long the zone abbreviation at the front of value is; 0 when it does not look like one.
std::size_t parseTimeZone(std::string_view value) {
  if (value.size() < 3) {
    return 0;
  }
  if (value.starts_with("ChST") || value.starts_with("MeST")) {
    return 4;
  }
  if (value.starts_with("GMT")) {
    return 3 + (value.size() > 3 ? parseSignedOffset(value.substr(3)) : 0);
  }
  if (value[0] == '+' || value[0] == '-') {
    return parseSignedOffset(value);
  }
  std::size_t nUpper = 0;
  while (nUpper < 6 && nUpper < value.size() && value[nUpper] >= 'A' && value[nUpper] <= 'Z') {
    ++nUpper;
  }
  // Three capitals are taken whole; four must end in T or be WITA, five must end in T, six or more
  // are rejected: "PST" gives 3, "CEST" 4, "ABCD" 0.
  switch (nUpper) {
  case 3:
    return 3;
  case 4:
    return value[3] == 'T' || value.starts_with("WITA") ? 4 : 0;
  case 5:
    return value[4] == 'T' ? 5 : 0;
  default:
    return 0;
  }
}

struct ParseState {
  std::int64_t year = 0;
  // -1 marks month, day and yday as not given in the text; zoneOffset uses -1 the same way.
  std::int64_t month = -1;
  std::int64_t day = -1;
  std::int64_t yday = -1;
  std::int64_t hour = 0;
  std::int64_t min = 0;
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  LocationPtr z;
  bool utc = false;
  std::int64_t zoneOffset = -1;
  std::string zoneName;
  bool amSet = false;
  bool pmSet = false;
};

// Reads one element into st; false on a syntax error. rangeErr names a field out of range.
bool parseElement(const LayoutChunk& chunk,
                  std::string_view layoutRest,
                  std::string_view& value,
                  ParseState& st,
                  std::string& rangeErr) {
  std::int64_t n = 0;
  switch (chunk.elem) {
  case LayoutElem::Year: {
    if (value.size() < 2) {
      return false;
    }
    if (!atoi(value.substr(0, 2), n)) {
      return false;
    }
    value.remove_prefix(2);
    // Two-digit years pivot at 69: "69" to "99" give 1969 to 1999, "00" to "68" give 2000 to 2068.
    st.year = n >= 69 ? n + 1900 : n + 2000;
    return true;
  }
  case LayoutElem::LongYear:
    if (value.size() < 4 || !LayoutDigitAt(value, 0)) {
      return false;
    }
    if (!atoi(value.substr(0, 4), st.year)) {
      // The four bytes are consumed even on failure so the error quotes the text after them.
      value.remove_prefix(4);
      return false;
    }
    value.remove_prefix(4);
    return true;
  case LayoutElem::Month:
    if (!lookupName(kShortMonths, 12, value, st.month)) {
      return false;
    }
    ++st.month;
    return true;
  case LayoutElem::LongMonth:
    if (!lookupName(kLongMonths, 12, value, st.month)) {
      return false;
    }
    ++st.month;
    return true;
  case LayoutElem::NumMonth:
  case LayoutElem::ZeroMonth:
    if (!getnum(value, chunk.elem == LayoutElem::ZeroMonth, st.month)) {
      return false;
    }
    if (st.month <= 0 || st.month > 12) {
      // A range error still returns true; parse checks rangeErr first and reports "month out of
      // range".
      rangeErr = "month";
    }
    return true;
  case LayoutElem::WeekDay:
    // The weekday is read for syntax only and never checked against the date.
    return lookupName(kShortDays, 7, value, n);
  case LayoutElem::LongWeekDay:
    return lookupName(kLongDays, 7, value, n);
  case LayoutElem::Day:
  case LayoutElem::UnderDay:
  case LayoutElem::ZeroDay:
    if (chunk.elem == LayoutElem::UnderDay && !value.empty() && value[0] == ' ') {
      value.remove_prefix(1);
    }
    return getnum(value, chunk.elem == LayoutElem::ZeroDay, st.day);
  case LayoutElem::UnderYearDay:
  case LayoutElem::ZeroYearDay:
    // Up to two leading spaces are dropped for __2, the padding of a one- or two-digit day of year
    // to width three.
    for (int i = 0; i < 2; ++i) {
      if (chunk.elem == LayoutElem::UnderYearDay && !value.empty() && value[0] == ' ') {
        value.remove_prefix(1);
      }
    }
    return getnum3(value, chunk.elem == LayoutElem::ZeroYearDay, st.yday);
  case LayoutElem::Hour:
    if (!getnum(value, false, st.hour)) {
      return false;
    }
    if (st.hour < 0 || st.hour >= 24) {
      rangeErr = "hour";
    }
    return true;
  case LayoutElem::Hour12:
  case LayoutElem::ZeroHour12:
    if (!getnum(value, chunk.elem == LayoutElem::ZeroHour12, st.hour)) {
      return false;
    }
    // 12-hour clocks accept 0 to 12; parse maps them later with AM or PM.
    if (st.hour < 0 || st.hour > 12) {
      rangeErr = "hour";
    }
    return true;
  case LayoutElem::Minute:
  case LayoutElem::ZeroMinute:
    if (!getnum(value, chunk.elem == LayoutElem::ZeroMinute, st.min)) {
      return false;
    }
    if (st.min < 0 || st.min >= 60) {
      rangeErr = "minute";
    }
    return true;
  case LayoutElem::Second:
  case LayoutElem::ZeroSecond: {
    if (!getnum(value, chunk.elem == LayoutElem::ZeroSecond, st.sec)) {
      return false;
    }
    if (st.sec < 0 || st.sec >= 60) {
      rangeErr = "second";
      return true;
    }
    // A fraction in the text that the layout does not ask for is still read.
    if (value.size() >= 2 && commaOrPeriod(value[0]) && LayoutDigitAt(value, 1)) {
      // When the layout's next element is itself a fraction, that element reads the digits
      // instead.
      const LayoutElem next = NextLayoutChunk(layoutRest).elem;
      if (next == LayoutElem::FracSecond0 || next == LayoutElem::FracSecond9) {
        return true;
      }
      // k starts past the separator and the digit already checked; all digits are consumed though
      // parseNanoseconds keeps nine.
      std::size_t k = 2;
      while (LayoutDigitAt(value, k)) {
        ++k;
      }
      const bool ok = parseNanoseconds(value, k, st.nsec, rangeErr);
      value.remove_prefix(k);
      return ok;
    }
    return true;
  }
  case LayoutElem::PM:
  case LayoutElem::pm: {
    if (value.size() < 2) {
      return false;
    }
    const std::string_view p = value.substr(0, 2);
    value.remove_prefix(2);
    const bool upper = chunk.elem == LayoutElem::PM;
    // Case must match the layout: PM accepts "PM" or "AM", pm accepts "pm" or "am".
    if (p == (upper ? "PM" : "pm")) {
      st.pmSet = true;
    } else if (p == (upper ? "AM" : "am")) {
      st.amSet = true;
    } else {
      return false;
    }
    return true;
  }
  case LayoutElem::TZ: {
    if (value.starts_with("UTC")) {
      st.utc = true;
      value.remove_prefix(3);
      return true;
    }
    const std::size_t len = parseTimeZone(value);
    if (len == 0) {
      return false;
    }
    st.zoneName = value.substr(0, len);
    value.remove_prefix(len);
    return true;
  }
  case LayoutElem::FracSecond0: {
    // Exactly the separator plus the layout's digit count is read; fewer bytes left fail.
    const std::size_t ndigit = 1 + static_cast<std::size_t>(chunk.digits);
    if (value.size() < ndigit) {
      return false;
    }
    const bool ok = parseNanoseconds(value, ndigit, st.nsec, rangeErr);
    value.remove_prefix(ndigit);
    return ok;
  }
  case LayoutElem::FracSecond9: {
    if (value.size() < 2 || !commaOrPeriod(value[0]) || !LayoutDigitAt(value, 1)) {
      return true; // the fraction may be left out
    }
    std::size_t i = 0;
    // At most nine digits; a tenth stays in value and must match whatever the layout has next.
    while (i < 9 && LayoutDigitAt(value, i + 1)) {
      ++i;
    }
    const bool ok = parseNanoseconds(value, 1 + i, st.nsec, rangeErr);
    value.remove_prefix(1 + i);
    return ok;
  }
  default:
    break;
  }
  // Numeric zones.
  const LayoutElem elem = chunk.elem;
  // Only these three ISO forms take "Z" as UTC; the seconds forms need a signed offset.
  if ((elem == LayoutElem::ISO8601TZ || elem == LayoutElem::ISO8601ShortTZ
       || elem == LayoutElem::ISO8601ColonTZ)
      && !value.empty() && value[0] == 'Z') {
    value.remove_prefix(1);
    st.utc = true;
    return true;
  }
  std::string_view sign;
  std::string_view hh;
  std::string_view mm = "00";
  std::string_view ss = "00";
  if (elem == LayoutElem::ISO8601ColonTZ || elem == LayoutElem::NumColonTZ) {
    // Fixed positions: "-07:00" gives sign "-", hours "07", minutes "00"; parts a form lacks stay
    // "00".
    if (value.size() < 6 || value[3] != ':') {
      return false;
    }
    sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
    value.remove_prefix(6);
  } else if (elem == LayoutElem::NumShortTZ || elem == LayoutElem::ISO8601ShortTZ) {
    if (value.size() < 3) {
      return false;
    }
    sign = value.substr(0, 1), hh = value.substr(1, 2);
    value.remove_prefix(3);
  } else if (elem == LayoutElem::ISO8601ColonSecondsTZ || elem == LayoutElem::NumColonSecondsTZ) {
    if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
      return false;
    }
    sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2),
    ss = value.substr(7, 2);
    value.remove_prefix(9);
  } else if (elem == LayoutElem::ISO8601SecondsTZ || elem == LayoutElem::NumSecondsTz) {
    if (value.size() < 7) {
      return false;
    }
    sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2),
    ss = value.substr(5, 2);
    value.remove_prefix(7);
  } else {
    if (value.size() < 5) {
      return false;
    }
    sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
    value.remove_prefix(5);
  }
  std::int64_t h = 0;
  std::int64_t m = 0;
  std::int64_t s = 0;
  if (!getnum(hh, true, h) || !getnum(mm, true, m) || !getnum(ss, true, s)) {
    return false;
  }
  // "-07:00" gives (7 * 60 + 0) * 60 = 25200, negated to -25200.
  st.zoneOffset = (h * 60 + m) * 60 + s;
  if (sign[0] == '-') {
    st.zoneOffset = -st.zoneOffset;
  } else if (sign[0] != '+') {
    return false;
  }
  return true;
}

Result<GoTime>
parse(std::string_view layout, std::string_view value, LocationPtr defaultLoc, LocationPtr local) {
  const std::string_view allLayout = layout;
  const std::string_view allValue = value;
  auto fail = [&](std::string_view layoutElem, std::string_view valueElem) {
    return Fail(NewError("parsing time " + GoTimeQuote(allValue) + " as " + GoTimeQuote(allLayout)
                         + ": cannot parse " + GoTimeQuote(valueElem) + " as "
                         + GoTimeQuote(layoutElem)));
  };
  auto failMessage = [&](std::string_view message) {
    return Fail(NewError("parsing time " + GoTimeQuote(allValue) + std::string(message)));
  };
  ParseState st;
  while (true) {
    const LayoutChunk chunk = NextLayoutChunk(layout);
    // The element's own layout text, between prefix and suffix, quoted in error messages.
    const std::string_view stdstr = layout.substr(
        chunk.prefix.size(), layout.size() - chunk.prefix.size() - chunk.suffix.size());
    if (!skip(value, chunk.prefix)) {
      return fail(chunk.prefix, value);
    }
    // None means the rest of the layout was literal, so any value left over is extra text.
    if (chunk.elem == LayoutElem::None) {
      if (!value.empty()) {
        return failMessage(": extra text: " + GoTimeQuote(value));
      }
      break;
    }
    layout = chunk.suffix;
    std::string rangeErr;
    const bool ok = parseElement(chunk, layout, value, st, rangeErr);
    // A range error is reported ahead of a syntax failure.
    if (!rangeErr.empty()) {
      return failMessage(": " + rangeErr + " out of range");
    }
    if (!ok) {
      // Elements that consumed input before failing report what is left, as Go does.
      return fail(stdstr, value);
    }
  }
  // "1 PM" becomes 13 and "12 AM" becomes 0; "12 PM" stays 12.
  if (st.pmSet && st.hour < 12) {
    st.hour += 12;
  } else if (st.amSet && st.hour == 12) {
    st.hour = 0;
  }
  if (st.yday >= 0) {
    std::int64_t d = 0;
    std::int64_t m = 0;
    std::int64_t yday = st.yday;
    // In a leap year day 60 is February 29 and later days shift down one, so common-year month
    // lengths serve the rest.
    if (IsLeapYear(st.year)) {
      if (yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (yday > 31 + 29) {
        --yday;
      }
    }
    if (yday < 1 || yday > 365) {
      return failMessage(": day-of-year out of range");
    }
    if (m == 0) {
      // No month exceeds 31 days, so this estimate is the right month or one short, which the next
      // test corrects.
      m = (yday - 1) / 31 + 1;
      if (DaysBefore(static_cast<int>(m) + 1) < yday) {
        ++m;
      }
      d = yday - DaysBefore(static_cast<int>(m));
    }
    // A month or day also given in the text must agree with the day of year.
    if (st.month >= 0 && st.month != m) {
      return failMessage(": day-of-year does not match month");
    }
    st.month = m;
    if (st.day >= 0 && st.day != d) {
      return failMessage(": day-of-year does not match day");
    }
    st.day = d;
  } else {
    if (st.month < 0) {
      st.month = 1;
    }
    if (st.day < 0) {
      st.day = 1;
    }
  }
  if (st.day < 1 || st.day > DaysIn(static_cast<int>(st.month), st.year)) {
    return failMessage(": day out of range");
  }
  if (st.utc) {
    return GoTime::Date(st.year, st.month, st.day, st.hour, st.min, st.sec, st.nsec, UTC());
  }
  if (st.zoneOffset != -1) {
    GoTime t = GoTime::Date(st.year, st.month, st.day, st.hour, st.min, st.sec, st.nsec, UTC());
    // Date read the wall time as UTC; subtracting the offset gives the instant: 12:00 -0700
    // becomes 19:00 UTC.
    t.sec -= st.zoneOffset;
    // The local zone when it has that offset (and name) at that time, else a fixed zone.
    const ZoneAt at = local->Lookup(t.sec);
    // The result is in local only when local has that offset, and the name if one was read, at
    // that instant; otherwise a fixed zone carries the name, possibly empty.
    if (at.offset == st.zoneOffset && (st.zoneName.empty() || at.name == st.zoneName)) {
      t.loc = local;
      return t;
    }
    t.loc = FixedZone(st.zoneName, static_cast<int>(st.zoneOffset));
    return t;
  }
  if (!st.zoneName.empty()) {
    GoTime t = GoTime::Date(st.year, st.month, st.day, st.hour, st.min, st.sec, st.nsec, UTC());
    int offset = 0;
    // When local knows the abbreviation, the offset it gives turns the wall time into an instant
    // in local.
    if (local->LookupName(st.zoneName, t.sec, offset)) {
      t.sec -= offset;
      t.loc = local;
      return t;
    }
    // An abbreviation the local zone does not know: its offset is unknown, except for GMT+h.
    if (st.zoneName.size() > 3 && st.zoneName.starts_with("GMT")) {
      std::int64_t h = 0;
      // "GMT+3" gives h = 3 and an offset of 10800; text atoi rejects leaves h at 0.
      atoi(std::string_view(st.zoneName).substr(3), h);
      offset = static_cast<int>(h * 3600);
    }
    t.loc = FixedZone(st.zoneName, offset);
    return t;
  }
  // No zone in the text: the wall time is taken in defaultLoc, UTC for Parse.
  return GoTime::Date(
      st.year, st.month, st.day, st.hour, st.min, st.sec, st.nsec, std::move(defaultLoc));
}

} // namespace

Result<GoTime> Parse(std::string_view layout, std::string_view value) {
  // The default is UTC, yet offsets and abbreviations in the text are still matched against Local.
  return parse(layout, value, UTC(), Local());
}

Result<GoTime> ParseInLocation(std::string_view layout, std::string_view value, LocationPtr loc) {
  // A null loc means UTC in both roles.
  if (!loc) {
    loc = UTC();
  }
  return parse(layout, value, loc, loc);
}

} // namespace ostrel::tmplfn
