/*
 * Turns build setting strings into a BuildInfo and renders it as text. Version copies the text
 * settings and parses the commit count and build time. It then composes the short text as tag or
 * source control, an optional "-" pre-release and an optional "+" build part. Major, Minor and
 * Patch are filled only when that text is a valid semantic version, and a parse error is returned
 * only when it is not. Detail and Meta format the record, FormatTime writes UTC instants by
 * arithmetic alone, and SetCurrent and Current keep one process-wide record.
 */
#include "version/version.hpp"

#include "lib/base/quote.hpp"
#include "lib/base/semver.hpp"
#include "lib/base/strings.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::version {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

enum class NumError { Syntax, Range };

Error numberError(std::string_view func, std::string_view text, NumError why) {
  // Gives texts such as strconv.ParseUint: parsing "x": invalid syntax, with the input quoted by
  // GoQuote.
  return NewError(fmt::format("strconv.{}: parsing {}: {}",
                              func,
                              GoQuote(text),
                              why == NumError::Syntax ? "invalid syntax" : "value out of range"));
}

// Accepts ASCII digits only, with no sign or space. After an overflow the scan goes on, so a later
// non-digit still reports Syntax: "99999999999999999999x" is a syntax error, not a range error.
std::optional<std::uint64_t> decimal(std::string_view text, NumError& why) {
  if (text.empty()) {
    why = NumError::Syntax;
    return std::nullopt;
  }
  std::uint64_t n = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') {
      why = NumError::Syntax;
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: n * 10 + digit exceeds the maximum exactly when n > (max -
    // digit) / 10. For 18446744073709551616 the last step has n = 1844674407370955161 and (max -
    // 6) / 10 = 1844674407370955160, so it overflows.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      overflow = true;
    }
    n = n * 10 + digit;
  }
  if (overflow) {
    why = NumError::Range;
    return std::nullopt;
  }
  return n;
}

// An unsigned decimal with the errors of Go's strconv.ParseUint(text, 10, 64).
Result<std::uint64_t> parseUint(std::string_view text) {
  NumError why{};
  if (auto n = decimal(text, why)) {
    return *n;
  }
  return Fail(numberError("ParseUint", text, why));
}

// A signed decimal with the errors of Go's strconv.ParseInt(text, 10, 64).
Result<std::int64_t> parseInt(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits[0] == '-';
  // One leading sign is consumed, so "-" alone leaves no digits and gives Syntax; the error still
  // quotes the whole original text.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    digits.remove_prefix(1);
  }
  NumError why{};
  const auto n = decimal(digits, why);
  if (!n) {
    return Fail(numberError("ParseInt", text, why));
  }
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A negative value may reach one past the positive maximum, so -9223372036854775808 fits while
  // 9223372036854775808 is out of range.
  if (*n > limit + (negative ? 1 : 0)) {
    return Fail(numberError("ParseInt", text, NumError::Range));
  }
  // 0 - *n wraps in unsigned arithmetic, and the cast turns 2^63 into the minimum int64.
  return negative ? static_cast<std::int64_t>(0 - *n) : static_cast<std::int64_t>(*n);
}

// The number at the front of a version's patch part: what "^([0-9]+)(?:[-+](.*)?)?$" captures
// as its first group, or nothing when the part does not match.
std::optional<std::string_view> leadingPatchNumber(std::string_view part) {
  // "1-rc" gives "1", "1" gives "1", and "1x" or "" give nothing.
  std::size_t i = 0;
  while (i < part.size() && part[i] >= '0' && part[i] <= '9') {
    ++i;
  }
  if (i == 0) {
    return std::nullopt;
  }
  const std::string_view rest = part.substr(i);
  // A rest holding a newline is also refused.
  if (!rest.empty() && ((rest[0] != '-' && rest[0] != '+') || rest.find('\n') != rest.npos)) {
    return std::nullopt;
  }
  return part.substr(0, i);
}

// The number a text holds, 0 when it holds none.
std::uint64_t numberOr0(std::optional<std::string_view> text) {
  if (!text) {
    return 0;
  }
  // A count that does not fit also gives 0, so an oversized major number leaves Major at 0 while
  // Minor and Patch still parse.
  const auto n = parseUint(*text);
  return n ? *n : 0;
}

// Written before any other thread starts, read-only afterwards: no lock.
BuildInfo gCurrent;

} // namespace

std::string FormatTime(Time t) {
  const std::int64_t secs = t.time_since_epoch().count();
  // Integer division truncates toward zero, so a negative remainder is moved up by one day. secs =
  // -1 gives days -1 and secOfDay 86399.
  std::int64_t days = secs / kSecondsPerDay;
  std::int64_t secOfDay = secs % kSecondsPerDay;
  if (secOfDay < 0) {
    secOfDay += kSecondsPerDay;
    --days;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date, in 400-year eras of 146097 days
  // counted from March 1 of year 0 so that the leap day falls at the end of a year.
  const std::int64_t z = days + 719468;
  // Floor division, so a negative z still falls in the era that holds it.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // yoe runs from 0 to 399 and doy counts from March 1; mp is the month counted from March. For
  // days 0: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10, giving month 1, day
  // 1 and year 369 + 1600 + 1.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year, because each computed year starts in
  // March.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  // The year takes at least four digits, and a sign when it lies before year 0.
  const std::string yearText = year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
  // The hour, minute and second come from secOfDay, which the adjustment above keeps between 0 and
  // 86399.
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} +0000 UTC",
                     yearText,
                     month,
                     day,
                     secOfDay / 3600,
                     secOfDay / 60 % 60,
                     secOfDay % 60);
}

std::string BuildInfo::Detail() const {
  // The short text heads the report, followed by a blank line.
  std::string out = fmt::format("{}\n\n", short_);
  out += fmt::format("====\nSource Control: {}\n", SourceControl);
  // Without a tag the build is unversioned; with commits after the tag the tag is only the base
  // and the hash is shown; otherwise the tag alone names the build.
  if (TagVersion.empty()) {
    out += fmt::format("Version: (Unversioned)\nCommit Hash: {}\n", CommitHash);
  } else if (PostTagCommits > 0) {
    out += fmt::format("Version Base: {}\nCommit Hash: {}\n", TagVersion, CommitHash);
  } else {
    out += fmt::format("Version: {}\n", TagVersion);
  }
  out += fmt::format(
      "# of Commits Since {}: {}\n", TagVersion.empty() ? CommitId : TagVersion, PostTagCommits);
  out += "Uncommitted/Unstaged Changes: ";
  out += Dirty ? "yes (dirty/monkeypatched build)\n" : "no (clean build)\n";
  // The number block follows the tag, not semantic validity, so a tag that is no version prints
  // zeros.
  if (!TagVersion.empty()) {
    out += fmt::format("====\nMajor: {}\nMinor: {}\nPatch: {}\n", Major, Minor, Patch);
  }
  out += "====\n";
  out += Meta();
  return out;
}

std::string BuildInfo::Meta() const {
  std::string out;
  // A separate sudo user is shown only when it is set and differs from the build user.
  if (!RealBuildUser.empty() && RealBuildUser != BuildUser) {
    out = fmt::format("Real Build User: {}\nSudo Build User: {}\n", RealBuildUser, BuildUser);
  } else {
    out = fmt::format("Build User: {}\n", BuildUser);
  }
  out += fmt::format("Build Time: {}\nBuild Host: {}\n", FormatTime(BuildTime), BuildHost);
  return out;
}

VersionResult Version(const Settings& settings) {
  VersionResult result;
  BuildInfo& info = result.info;
  info.TagVersion = settings.version;
  info.CommitHash = settings.commitHash;
  info.CommitId = settings.commitShort;
  info.BuildUser = settings.buildUser;
  info.RealBuildUser = settings.buildSudoUser;
  info.BuildHost = settings.buildHost;
  info.SourceControl = settings.sourceControl;

  // The build time's outcome replaces the commit count's: a good build time clears a bad count.
  Error pending;
  // Blank settings are skipped, leaving the count at 0, the time at its zero value, and no error.
  if (const std::string_view text = TrimSpace(settings.numCommitsAfterTag); !text.empty()) {
    if (auto n = parseUint(text)) {
      info.PostTagCommits = *n;
    } else {
      pending = n.error();
    }
  }
  if (const std::string_view text = TrimSpace(settings.buildTime); !text.empty()) {
    if (auto secs = parseInt(text)) {
      info.BuildTime = Time{std::chrono::seconds{*secs}};
      pending = Error();
    } else {
      pending = secs.error();
    }
  }
  // Lower-casing, which the setting allows for, cannot make anything else read "1".
  info.Dirty = settings.isDirty == "1";

  const bool tagged = !info.TagVersion.empty();
  std::string& text = info.short_;
  // Composed in order: base, then "-" and Pre, then "+" and Build. A tag with 4 commits, short
  // commit "abc1234" and a dirty tree gives "v2.3.1-abc1234+4.dirty".
  text = tagged ? info.TagVersion : info.SourceControl;
  if (!tagged) {
    // Without a tag the full hash is the pre-release; with a tag the short commit is used only
    // when commits follow it.
    info.Pre = info.CommitHash;
  } else if (info.PostTagCommits > 0) {
    info.Pre = info.CommitId;
  }
  if (!info.Pre.empty()) {
    text += "-" + info.Pre;
  }
  // The build part appears for any commits after the tag, or for a dirty tree even with no
  // commits, as in "+0.dirty".
  if (info.PostTagCommits > 0 || info.Dirty) {
    info.Build = std::to_string(info.PostTagCommits) + (info.Dirty ? ".dirty" : "");
    text += "+" + info.Build;
  }

  // The only place an error leaves Version; a valid short text drops any pending parse error, as
  // with "v1.2.3" and a build time of "abc".
  if (!SemverIsValid(text)) {
    result.err = pending;
    return result;
  }
  const std::string canonical = SemverCanonical(text);
  // The leading 'v' is removed before splitting on '.', and the indexing relies on the canonical
  // form having all three numbers, as "v2" gives major 2 and minor 0.
  const std::vector<std::string> parts = Split(std::string_view(canonical).substr(1), ".");
  info.Major = numberOr0(parts[0]);
  info.Minor = numberOr0(parts[1]);
  // The patch part may still carry a pre-release, as in "0-rc", so only its leading digits are
  // read.
  info.Patch = numberOr0(leadingPatchNumber(parts[2]));
  return result;
}

VersionResult Version() {
  // Builds the record from the settings compiled into the binary.
  return Version(BuildSettings());
}

void SetCurrent(BuildInfo info) {
  gCurrent = std::move(info);
}

const BuildInfo& Current() {
  return gCurrent;
}

} // namespace ostrel::version
