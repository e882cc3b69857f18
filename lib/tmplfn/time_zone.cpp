/*
 * Works out which UTC offset and abbreviation hold at a Unix second, for locations built from TZif
 * zone-file bytes, fixed offsets, UTC or the process environment. LoadLocationFromTZData decodes a
 * file into a Location's zone types, sorted transitions and optional footer rule string.
 * Location::Lookup binary-searches the transitions and, past the last one, hands the footer to
 * tzset, which parses the rule with the tzset* helpers and places the instant relative to that
 * year's two rule moments from tzruleTime. LoadLocation and LocalFromEnvironment find files
 * through loadFromSources and readZoneFile, and Local and UTC cache their results in
 * function-local statics.
 */
#include "lib/tmplfn/time_zone.hpp"

#include "lib/tmplfn/time_calendar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>

namespace ostrel::tmplfn {

namespace {

// Sentinel span bounds meaning "no earlier limit" and "no later limit" in ZoneAt.start and
// ZoneAt.end; kAlpha is also the time of the single transition given to fixed zones and
// transition-free files.
constexpr std::int64_t kAlpha = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kOmega = std::numeric_limits<std::int64_t>::max();
constexpr int kSecondsPerDay = 86400;
constexpr int kSecondsPerHour = 3600;

const Error ErrBadData = NewError("malformed time zone information");
const Error ErrLocation = NewError("time: invalid location name");

// --- POSIX TZ rule strings ("EST5EDT,M3.2.0,M11.1.0"), as Go's tzset reads them.

bool tzsetNum(std::string_view& s, int min, int max, int& num) {
  // Reads a run of decimal digits into num and consumes them only on success. It fails when there
  // is no leading digit, when the value passes max (checked per digit, so long runs cannot
  // overflow) or when it is below min. For "12:30" with max 59, num becomes 12 and s is left at
  // ":30".
  if (s.empty() || s[0] < '0' || s[0] > '9') {
    return false;
  }
  num = 0;
  std::size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    num = num * 10 + (s[i] - '0');
    if (num > max) {
      return false;
    }
  }
  if (num < min) {
    return false;
  }
  s.remove_prefix(i);
  return true;
}

// An unquoted name runs up to the first digit, ',', '-' or '+' and must be at least three bytes
// long; a quoted name is the text between '<' and the first '>', of any length. "EST5EDT" yields
// "EST" and leaves "5EDT"; "<+03>-3" yields "+03" and leaves "-3".
bool tzsetName(std::string_view& s, std::string& name) {
  if (s.empty()) {
    return false;
  }
  if (s[0] != '<') {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if ((c >= '0' && c <= '9') || c == ',' || c == '-' || c == '+') {
        if (i < 3) {
          return false;
        }
        name = s.substr(0, i);
        s.remove_prefix(i);
        return true;
      }
    }
    if (s.size() < 3) {
      return false;
    }
    name = s;
    s = {};
    return true;
  }
  const std::size_t close = s.find('>');
  if (close == std::string_view::npos) {
    return false;
  }
  name = s.substr(1, close - 1);
  s.remove_prefix(close + 1);
  return true;
}

// Parses [+|-]hh[:mm[:ss]] into seconds, with the sign applied to the total; hours may go up to
// 167. "-3:30" gives 3*3600 + 30*60 = 12600, stored as -12600. A ':' that is not followed by
// digits makes the whole offset fail.
bool tzsetOffset(std::string_view& s, int& offset) {
  if (s.empty()) {
    return false;
  }
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int hours = 0;
  if (!tzsetNum(s, 0, 24 * 7, hours)) {
    return false;
  }
  int off = hours * kSecondsPerHour;
  for (int part = 0; part < 2 && !s.empty() && s[0] == ':'; ++part) {
    s.remove_prefix(1);
    int n = 0;
    if (!tzsetNum(s, 0, 59, n)) {
      return false;
    }
    off += part == 0 ? n * 60 : n;
  }
  offset = neg ? -off : off;
  return true;
}

// One switch point. Julian uses day 1..365 and never counts Feb 29; DOY uses day 0..365 and does
// count it; MonthWeekDay uses mon 1..12, week 1..5 and weekday day 0..6. time is seconds after
// local midnight, and is 2*3600 when the rule gives none.
struct Rule {
  enum class Kind { Julian, DOY, MonthWeekDay } kind = Kind::DOY;
  int day = 0;
  int week = 0;
  int mon = 0;
  int time = 0;
};

// "J60" is Julian, and "M3.2.0" sets mon 3, week 2, day 0; bare digits are DOY. An optional
// "/time" follows, parsed as an offset, so it may be negative or more than 24 hours.
bool tzsetRule(std::string_view& s, Rule& r) {
  if (s.empty()) {
    return false;
  }
  if (s[0] == 'J') {
    s.remove_prefix(1);
    if (!tzsetNum(s, 1, 365, r.day)) {
      return false;
    }
    r.kind = Rule::Kind::Julian;
  } else if (s[0] == 'M') {
    s.remove_prefix(1);
    if (!tzsetNum(s, 1, 12, r.mon) || s.empty() || s[0] != '.') {
      return false;
    }
    s.remove_prefix(1);
    if (!tzsetNum(s, 1, 5, r.week) || s.empty() || s[0] != '.') {
      return false;
    }
    s.remove_prefix(1);
    if (!tzsetNum(s, 0, 6, r.day)) {
      return false;
    }
    r.kind = Rule::Kind::MonthWeekDay;
  } else {
    if (!tzsetNum(s, 0, 365, r.day)) {
      return false;
    }
    r.kind = Rule::Kind::DOY;
  }
  if (s.empty() || s[0] != '/') {
    r.time = 2 * kSecondsPerHour;
    return true;
  }
  s.remove_prefix(1);
  return tzsetOffset(s, r.time);
}

// Seconds from the start of the year to the rule's moment, in UTC for a zone at offset off.
std::int64_t tzruleTime(std::int64_t year, const Rule& r, int off) {
  // Converts r into seconds from local 1 January 00:00, then subtracts off to give UTC seconds
  // from the start of that year. For "J60" in a leap year this is 59 days plus the skipped leap
  // day, i.e. 60 days, so Feb 29 is never the target.
  std::int64_t s = 0;
  switch (r.kind) {
  case Rule::Kind::Julian:
    s = static_cast<std::int64_t>(r.day - 1) * kSecondsPerDay;
    if (IsLeapYear(year) && r.day >= 60) {
      s += kSecondsPerDay;
    }
    break;
  case Rule::Kind::DOY:
    s = static_cast<std::int64_t>(r.day) * kSecondsPerDay;
    break;
  case Rule::Kind::MonthWeekDay: {
    // Zeller's congruence: the weekday of the first of the month.
    const std::int64_t m1 = (r.mon + 9) % 12 + 1;
    // Renumbers the months so March is 1, and January and February count as months 11 and 12 of
    // the previous year, as the congruence needs. The fix-up below keeps dow in 0..6 when the sum
    // goes negative.
    std::int64_t yy0 = year;
    if (r.mon <= 2) {
      --yy0;
    }
    const std::int64_t yy1 = yy0 / 100;
    const std::int64_t yy2 = yy0 % 100;
    std::int64_t dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
    if (dow < 0) {
      dow += 7;
    }
    // d is the zero-based day of the month of the first matching weekday. Each further week adds 7
    // unless that would reach DaysIn for the month, so week 5 settles on the last occurrence.
    std::int64_t d = r.day - dow;
    if (d < 0) {
      d += 7;
    }
    for (int i = 1; i < r.week; ++i) {
      if (d + 7 >= DaysIn(r.mon, year)) {
        break;
      }
      d += 7;
    }
    // Turns the day of the month into a zero-based day of the year, adding one day after February
    // in leap years.
    d += DaysBefore(r.mon);
    if (IsLeapYear(year) && r.mon > 2) {
      ++d;
    }
    s = d * kSecondsPerDay;
    break;
  }
  }
  return s + r.time - off;
}

// Returns nullopt on any parse error, and Lookup then falls back to the last transition's zone.
// With no DST part, the standard zone runs from lastTxSec onward with no end. Otherwise the result
// is the span of sec's UTC year that sec falls in, bounded by the two rule moments. DST defaults
// to one hour ahead of standard time when no DST offset is given.
std::optional<ZoneAt> tzset(std::string_view s, std::int64_t lastTxSec, std::int64_t sec) {
  std::string stdName;
  std::string dstName;
  int stdOffset = 0;
  int dstOffset = 0;
  if (!tzsetName(s, stdName) || !tzsetOffset(s, stdOffset)) {
    return std::nullopt;
  }
  // The rule's offsets are added to local time to get UTC; ours go the other way.
  stdOffset = -stdOffset;
  // Nothing more, or rules with no DST name before them, means standard time only.
  if (s.empty() || s[0] == ',') {
    return ZoneAt{stdName, stdOffset, lastTxSec, kOmega, false};
  }
  if (!tzsetName(s, dstName)) {
    return std::nullopt;
  }
  if (s.empty() || s[0] == ',') {
    dstOffset = stdOffset + kSecondsPerHour;
  } else {
    if (!tzsetOffset(s, dstOffset)) {
      return std::nullopt;
    }
    dstOffset = -dstOffset;
  }
  // With a DST name but no rules, the default ",M3.2.0,M11.1.0" is used. Either ',' or ';' opens
  // the rules, and the end rule must use up the whole string.
  std::string_view rules = s.empty() ? std::string_view(",M3.2.0,M11.1.0") : s;
  if (rules[0] != ',' && rules[0] != ';') {
    return std::nullopt;
  }
  rules.remove_prefix(1);
  Rule startRule;
  Rule endRule;
  if (!tzsetRule(rules, startRule) || rules.empty() || rules[0] != ',') {
    return std::nullopt;
  }
  rules.remove_prefix(1);
  if (!tzsetRule(rules, endRule) || !rules.empty()) {
    return std::nullopt;
  }
  const CivilDate date = CivilFromUnix(sec);
  const std::int64_t ysec =
      static_cast<std::int64_t>(date.yday - 1) * kSecondsPerDay + FloorMod(sec, kSecondsPerDay);
  const std::int64_t yearStart = DaysFromCivil(date.year, 1, 1) * kSecondsPerDay;
  // The start moment is read in standard local time and the end moment in daylight local time,
  // hence the different offsets; for "EST5EDT" they are -18000 and -14400.
  std::int64_t startSec = tzruleTime(date.year, startRule, stdOffset);
  std::int64_t endSec = tzruleTime(date.year, endRule, dstOffset);
  bool dstIsDST = true;
  bool stdIsDST = false;
  // Southern hemisphere: the "daylight" period wraps around the new year.
  if (endSec < startSec) {
    // When the end comes before the start within the year, the stretch between them is standard
    // time. The names, offsets and DST flags therefore trade places, and the same three-way split
    // below still holds.
    std::swap(startSec, endSec);
    std::swap(stdName, dstName);
    std::swap(stdOffset, dstOffset);
    std::swap(stdIsDST, dstIsDST);
  }
  // Three spans: before the start (from the start of the year), at or after the end (up to the
  // year start plus 365 days), and between the two.
  if (ysec < startSec) {
    return ZoneAt{stdName, stdOffset, yearStart, startSec + yearStart, stdIsDST};
  }
  if (ysec >= endSec) {
    return ZoneAt{
        stdName, stdOffset, endSec + yearStart, yearStart + 365 * kSecondsPerDay, stdIsDST};
  }
  return ZoneAt{dstName, dstOffset, startSec + yearStart, endSec + yearStart, dstIsDST};
}

// --- TZif reading.

class Reader {
public:
  // Cursor over TZif bytes; each read takes a prefix and fails without consuming anything when too
  // few bytes remain.
  explicit Reader(std::string_view data) : data_(data) {}

  bool read(std::size_t n, std::string_view& out) {
    if (data_.size() < n) {
      return false;
    }
    out = data_.substr(0, n);
    data_.remove_prefix(n);
    return true;
  }

  // Big-endian unsigned read; the value 0x00000E10 gives 3600.
  bool big4(std::uint32_t& v) {
    std::string_view b;
    if (!read(4, b)) {
      return false;
    }
    v = 0;
    for (const char c : b) {
      v = (v << 8) | static_cast<unsigned char>(c);
    }
    return true;
  }

  bool big8(std::uint64_t& v) {
    std::string_view b;
    if (!read(8, b)) {
      return false;
    }
    v = 0;
    for (const char c : b) {
      v = (v << 8) | static_cast<unsigned char>(c);
    }
    return true;
  }

  std::string_view rest() const { return data_; }

private:
  std::string_view data_;
};

// The whole file, or the errno of the failed open or read.
std::optional<std::string> readZoneFile(const std::string& path, int& err) {
  // O_CLOEXEC keeps the descriptor out of programs exec'd meanwhile. Every exit path closes fd,
  // and reads interrupted by a signal (EINTR) are retried.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return std::nullopt;
  }
  std::string data;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      err = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
    // No zone file comes near this; anything bigger is not one.
    if (data.size() > 10 << 20) {
      ::close(fd);
      // The cap is 10 << 20 bytes, reported as EFBIG.
      err = EFBIG;
      return std::nullopt;
    }
  }
  ::close(fd);
  return data;
}

// Tries name under each directory in order ("" means name is itself the path) and returns the
// first file that reads and parses. ENOENT moves on silently. The first other failure, whether a
// read errno or a parse error, is kept and returned if nothing succeeds; with none, the result is
// "unknown time zone NAME".
Result<LocationPtr> loadFromSources(std::string_view name,
                                    const std::vector<std::string>& sources,
                                    std::string locName) {
  Error firstErr;
  for (const std::string& dir : sources) {
    const std::string path = dir.empty() ? std::string(name) : dir + "/" + std::string(name);
    int err = 0;
    errno = 0;
    std::optional<std::string> data = readZoneFile(path, err);
    if (data) {
      auto loc = LoadLocationFromTZData(locName, *data);
      if (loc) {
        return loc;
      }
      if (!firstErr) {
        firstErr = loc.error();
      }
    } else if (!firstErr && err != ENOENT) {
      // Go reports the bare system error here ("is a directory").
      firstErr = NewError(ErrnoText(err));
    }
  }
  if (firstErr) {
    return Fail(firstErr);
  }
  return Fail(NewError("unknown time zone " + std::string(name)));
}

// Directories searched for zone names, built once on the first call.
const std::vector<std::string>& platformSources() {
  static const std::vector<std::string> sources = {
      "/usr/share/zoneinfo", "/usr/share/lib/zoneinfo", "/usr/lib/locale/TZ"};
  return sources;
}

} // namespace

// An empty zone list means UTC, and times before the first transition take the zone from
// firstZone. Otherwise a binary search keeps tx_[lo].when <= sec, while end tracks the nearest
// transition found above sec (kOmega if none). The footer rule is consulted only at or after the
// last transition, with that transition's time as its start.
ZoneAt Location::Lookup(std::int64_t sec) const {
  if (zones_.empty()) {
    return {"UTC", 0, kAlpha, kOmega, false};
  }
  if (tx_.empty() || sec < tx_[0].when) {
    const Zone& z = zones_[firstZone()];
    return {z.name, z.offset, kAlpha, tx_.empty() ? kOmega : tx_[0].when, z.isDST};
  }
  std::size_t lo = 0;
  std::size_t hi = tx_.size();
  std::int64_t end = kOmega;
  while (hi - lo > 1) {
    const std::size_t m = lo + (hi - lo) / 2;
    if (sec < tx_[m].when) {
      end = tx_[m].when;
      hi = m;
    } else {
      lo = m;
    }
  }
  const Zone& z = zones_[tx_[lo].index];
  ZoneAt at{z.name, z.offset, tx_[lo].when, end, z.isDST};
  if (lo == tx_.size() - 1 && !extend_.empty()) {
    if (std::optional<ZoneAt> rule = tzset(extend_, at.start, sec)) {
      return *rule;
    }
  }
  return at;
}

// The zone for times before the first transition: the first zone unless a transition uses it,
// else the first standard-time zone (before the first transition's zone when that one is DST).
std::size_t Location::firstZone() const {
  bool firstUsed = false;
  for (const Transition& t : tx_) {
    firstUsed = firstUsed || t.index == 0;
  }
  if (!firstUsed) {
    return 0;
  }
  if (!tx_.empty() && zones_[tx_[0].index].isDST) {
    // The condition zi-- > 0 visits tx_[0].index - 1 down to 0 without wrapping below zero.
    for (std::size_t zi = tx_[0].index; zi-- > 0;) {
      if (!zones_[zi].isDST) {
        return zi;
      }
    }
  }
  for (std::size_t zi = 0; zi < zones_.size(); ++zi) {
    if (!zones_[zi].isDST) {
      return zi;
    }
  }
  return 0;
}

bool Location::LookupName(std::string_view name, std::int64_t unixSec, int& offset) const {
  // Prefer a zone of that name in effect at the time: in Sydney both standard and summer time
  // have been called "EST".
  for (const Zone& z : zones_) {
    if (z.name == name) {
      // unixSec - z.offset is the instant at which clocks in zone z read unixSec; the zone counts
      // only if the lookup at that instant gives back the same name. The second loop falls back to
      // the first zone with that name, whatever the time.
      const ZoneAt at = Lookup(unixSec - z.offset);
      if (at.name == z.name) {
        offset = at.offset;
        return true;
      }
    }
  }
  for (const Zone& z : zones_) {
    if (z.name == name) {
      offset = z.offset;
      return true;
    }
  }
  return false;
}

// The empty zone list makes Lookup answer "UTC" with offset 0 for all time; it is built once and
// shared.
LocationPtr UTC() {
  static const LocationPtr utc = std::make_shared<const Location>(
      "UTC", std::vector<Location::Zone>{}, std::vector<Location::Transition>{});
  return utc;
}

// A single transition at kAlpha means every sec lands on zone 0 through the binary search, and tx_
// is never empty.
LocationPtr FixedZone(std::string name, int offset) {
  std::vector<Location::Zone> zones{{name, offset, false}};
  return std::make_shared<const Location>(
      std::move(name), std::move(zones), std::vector<Location::Transition>{{kAlpha, 0}});
}

// With TZ unset, /etc/localtime is loaded and named "Local"; TZ empty or "UTC" gives UTC. A
// leading ':' is dropped. An absolute path is read as given and named "Local" only for
// /etc/localtime; anything else is a zone name searched in the platform directories. Any failure
// also ends in UTC.
LocationPtr LocalFromEnvironment() {
  const char* tzEnv = std::getenv("TZ");
  if (tzEnv == nullptr) {
    if (auto loc = loadFromSources("localtime", {"/etc"}, "Local")) {
      return *loc;
    }
  } else if (*tzEnv != '\0') {
    std::string_view tz = tzEnv;
    if (tz[0] == ':') {
      tz.remove_prefix(1);
    }
    if (!tz.empty() && tz[0] == '/') {
      const std::string locName = tz == "/etc/localtime" ? "Local" : std::string(tz);
      if (auto loc = loadFromSources(tz, {""}, locName)) {
        return *loc;
      }
    } else if (!tz.empty() && tz != "UTC") {
      if (auto loc = loadFromSources(tz, platformSources(), std::string(tz))) {
        return *loc;
      }
    }
  }
  return UTC();
}

LocationPtr Local() {
  // Initialised once on the first call, thread-safely as for any function-local static; later
  // changes to TZ have no effect.
  static const LocationPtr local = LocalFromEnvironment();
  return local;
}

Result<LocationPtr> LoadLocation(std::string_view name) {
  if (name.empty() || name == "UTC") {
    return UTC();
  }
  if (name == "Local") {
    return Local();
  }
  // Refuses names that could leave the search directories: any "..", or a leading slash or
  // backslash.
  if (name.find("..") != std::string_view::npos || name[0] == '/' || name[0] == '\\') {
    return Fail(ErrLocation);
  }
  Error firstErr;
  // ZONEINFO is tried first. Its error is kept only when it is a real failure rather than the
  // plain "unknown time zone" message, and it then wins over whatever the platform directories
  // report.
  if (const char* zoneinfo = std::getenv("ZONEINFO"); zoneinfo != nullptr && *zoneinfo != '\0') {
    auto loc = loadFromSources(name, {zoneinfo}, std::string(name));
    if (loc) {
      return loc;
    }
    if (loc.error().Text() != "unknown time zone " + std::string(name)) {
      firstErr = loc.error();
    }
  }
  auto loc = loadFromSources(name, platformSources(), std::string(name));
  if (!loc && firstErr) {
    return Fail(firstErr);
  }
  return loc;
}

Result<LocationPtr> LoadLocationFromTZData(std::string name, std::string_view data) {
  Reader r(data);
  std::string_view magic;
  std::string_view version;
  std::string_view reserved;
  // The header is a 4-byte magic, one version byte (zero for version 1) and 15 reserved bytes,
  // followed by six 4-byte counts in the order of the enum below.
  if (!r.read(4, magic) || magic != "TZif" || !r.read(1, version) || !r.read(15, reserved)) {
    return Fail(ErrBadData);
  }
  // Counts: UTC/local indicators, standard/wall indicators, leap seconds, transitions, zone
  // types, abbreviation bytes.
  auto readCounts = [&](std::uint32_t(&n)[6]) {
    for (std::uint32_t& v : n) {
      if (!r.big4(v)) {
        return false;
      }
    }
    return true;
  };
  std::uint32_t n[6];
  if (!readCounts(n)) {
    return Fail(ErrBadData);
  }

  enum { UTCLocal, StdWall, Leap, Time, Zone, Char };

  std::size_t timeSize = 4;
  const bool v2 = version[0] != '\0';
  if (v2) {
    // Skip the 32-bit data; the 64-bit copy follows with its own header.
    std::string_view skip;
    // Size of the version-1 body: 5 bytes per transition (a 4-byte time plus a zone index), 6 per
    // zone type, the abbreviation bytes, 8 per leap second and one byte per indicator. The second
    // header has 16 bytes after its magic because the version byte is counted.
    const std::size_t skipLen = static_cast<std::size_t>(n[Time]) * 5 + n[Zone] * 6ull + n[Char]
                                + n[Leap] * 8ull + n[StdWall] + n[UTCLocal];
    if (!r.read(skipLen, skip) || !r.read(4, magic) || magic != "TZif" || !r.read(16, reserved)
        || !readCounts(n)) {
      return Fail(ErrBadData);
    }
    timeSize = 8;
  }
  std::string_view txTimes;
  std::string_view txZones;
  std::string_view zoneData;
  std::string_view abbrevs;
  std::string_view skip;
  // The body holds transition times, their zone indices, zone types, abbreviations, leap records
  // (a time plus 4 bytes) and the two indicator arrays, in that order; only the first four are
  // kept.
  if (!r.read(n[Time] * timeSize, txTimes) || !r.read(n[Time], txZones)
      || !r.read(n[Zone] * 6ull, zoneData) || !r.read(n[Char], abbrevs)
      || !r.read(n[Leap] * (timeSize + 4), skip) || !r.read(n[StdWall], skip)
      || !r.read(n[UTCLocal], skip)) {
    return Fail(ErrBadData);
  }
  if (n[Zone] == 0) {
    return Fail(ErrBadData);
  }
  std::vector<Location::Zone> zones;
  Reader zr(zoneData);
  for (std::uint32_t i = 0; i < n[Zone]; ++i) {
    std::uint32_t off = 0;
    std::string_view isDst;
    std::string_view abbrIndex;
    // Each zone type is a signed 4-byte offset east of UTC, a DST flag byte and an index into the
    // abbreviation bytes; the name runs from that index to the next NUL, or to the end.
    if (!zr.big4(off) || !zr.read(1, isDst) || !zr.read(1, abbrIndex)) {
      return Fail(ErrBadData);
    }
    const auto idx = static_cast<unsigned char>(abbrIndex[0]);
    if (idx >= abbrevs.size()) {
      return Fail(ErrBadData);
    }
    const std::string_view tail = abbrevs.substr(idx);
    zones.push_back({std::string(tail.substr(0, tail.find('\0'))),
                     static_cast<int>(static_cast<std::int32_t>(off)),
                     isDst[0] != '\0'});
  }
  std::vector<Location::Transition> tx;
  Reader tr(txTimes);
  for (std::uint32_t i = 0; i < n[Time]; ++i) {
    std::int64_t when = 0;
    if (timeSize == 8) {
      std::uint64_t v = 0;
      tr.big8(v);
      when = static_cast<std::int64_t>(v);
    } else {
      std::uint32_t v = 0;
      tr.big4(v);
      when = static_cast<std::int32_t>(v);
    }
    const auto index = static_cast<unsigned char>(txZones[i]);
    // A transition naming a zone type that does not exist makes the whole file malformed.
    if (index >= zones.size()) {
      return Fail(ErrBadData);
    }
    tx.push_back({when, index});
  }
  if (tx.empty()) {
    // Fixed zones such as Etc/GMT+5 have no transitions: one that covers all time.
    tx.push_back({kAlpha, 0});
  }
  std::string extend;
  if (v2) {
    std::string_view footer = r.rest();
    // The footer is the TZ rule between a leading and a trailing newline; "\n\n", or anything
    // without both newlines, leaves extend empty.
    if (footer.size() > 2 && footer[0] == '\n' && footer.back() == '\n') {
      extend = footer.substr(1, footer.size() - 2);
    }
  }
  return std::make_shared<const Location>(
      std::move(name), std::move(zones), std::move(tx), std::move(extend));
}

} // namespace ostrel::tmplfn
