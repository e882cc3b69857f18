/*
 * Parses loose semantic versions and constraint expressions with RE2 patterns compiled once, then
 * decides whether a version satisfies a constraint. Constraints::Parse rewrites "A - B" ranges,
 * splits the text on "||" into OR-groups, checks each group against the whole-group pattern and
 * pulls out each operator-version pair with the Go-semantics finder. parseConstraint turns each
 * pair into a Constraint, filling wildcard or missing parts with zeros and setting dirty flags.
 * Check accepts a version when every constraint of some group passes checkConstraint, which
 * compares through LooseVersion::Compare and the pre-release helpers.
 */
#include "lib/tmplfn/semver_loose.hpp"

#include "lib/tmplfn/number_cast.hpp"
#include "lib/tmplfn/regex_go.hpp"
#include "lib/tmplfn/strings_text.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <optional>

namespace ostrel::tmplfn {

// Shared error values that LooseVersion::Parse returns as they are, so callers can compare against
// them.
const Error ErrInvalidSemVer = NewError("Invalid Semantic Version");
const Error ErrSegmentStartsZero = NewError("Version segment starts with 0");

namespace {

// Returned when a constraint's filled-in version fails LooseVersion::Parse; its text does not name
// the constraint.
const Error ErrConstraintParser = NewError("constraint Parser Error");

// Groups in order: 1 major, 2 ".minor" with its dot, 3 ".patch", 4 "-pre" with its dash, 5 the
// pre-release alone, 6 its last dotted repeat, 7 "+meta", 8 the metadata, 9 its repeat.
constexpr std::string_view kVersion = R"(v?([0-9]+)(\.[0-9]+)?(\.[0-9]+)?)"
                                      R"((-([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)"
                                      R"((\+([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)";

// Like a version, but each number may also be a wildcard. ("|" inside the classes is a literal
// the library's pattern carries; the "||" split happens before these patterns see the text.)
constexpr std::string_view kConstraintVersion =
    R"(v?([0-9|x|X|\*]+)(\.[0-9|x|X|\*]+)?(\.[0-9|x|X|\*]+)?)"
    R"((-([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)"
    R"((\+([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)";

// The operators, with the empty one second: the order matters to leftmost-first matching.
constexpr std::string_view kOps = R"(=||!=|>|<|>=|=>|<=|=<|~|~>|\^)";

struct Patterns {
  RE2 version;
  RE2 constraint;
  RE2 range;
  RE2 valid;
  // Empty when the finder fails to compile; Constraints::Parse then rejects every group.
  std::optional<GoRegexp> find;

  // Wrapping kOps and the version in groups shifts the version's groups by two in constraint (1
  // op, 2 version, 3 major, 4 .minor, 5 .patch, 6 -pre); in range the first version is group 1,
  // its nine inner groups 2 to 10, the second version group 11.
  Patterns()
      : version(fmt::format("^{}$", kVersion)),
        constraint(fmt::format(R"(^\s*({})\s*({})\s*$)", kOps, kConstraintVersion)),
        range(fmt::format(R"(\s*({})\s+-\s+({})\s*)", kConstraintVersion, kConstraintVersion)),
        valid(fmt::format(R"(^(\s*({})\s*({})\s*)((?:\s+|,\s*)({})\s*({})\s*)*$)",
                          kOps,
                          kConstraintVersion,
                          kOps,
                          kConstraintVersion)) {
    // The finder goes through GoRegexp so that cutting a group into pairs follows Go's
    // FindAllString rules.
    auto f = GoRegexp::Compile(fmt::format(R"(({})\s*({}))", kOps, kConstraintVersion));
    if (f) {
      find = std::move(*f);
    }
  }
};

// A function-local static: compiled on first use and initialised once, even with concurrent
// callers.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// The submatches of a whole-text match (unmatched groups empty), or nothing.
template <std::size_t N>
std::optional<std::array<std::string, N>> submatches(const RE2& re, std::string_view text) {
  // N counts group 0, so submatches<7> reads groups 0 to 6; the patterns passed here carry ^ and $
  // themselves, so UNANCHORED still means a whole-text match.
  std::array<re2::StringPiece, N> sub;
  if (!re.Match(re2::StringPiece(text.data(), text.size()),
                0,
                text.size(),
                RE2::UNANCHORED,
                sub.data(),
                static_cast<int>(N))) {
    return std::nullopt;
  }
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    out[i] =
        std::string(sub[i].data() == nullptr ? "" : std::string_view(sub[i].data(), sub[i].size()));
  }
  return out;
}

bool containsOnly(std::string_view s, std::string_view set) {
  return s.find_first_not_of(set) == std::string_view::npos;
}

Result<std::uint64_t> parseSegment(std::string_view digits) {
  std::uint64_t n = 0;
  for (const char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Rejects n*10+d > UINT64_MAX before computing it: "18446744073709551615" parses,
    // "18446744073709551616" fails at its last digit.
    if (n > (UINT64_MAX - d) / 10) {
      return Fail(NewError(fmt::format(
          "Error parsing version segment: strconv.ParseUint: parsing \"{}\": value out of range",
          digits)));
    }
    n = n * 10 + d;
  }
  return n;
}

// A value only for a non-empty all-digit identifier that fits in 64 bits; an overflowing one
// counts as a word in comparePrePart.
std::optional<std::uint64_t> parseNumeric(std::string_view s) {
  if (s.empty() || !containsOnly(s, "0123456789")) {
    return std::nullopt;
  }
  auto n = parseSegment(s);
  return n ? std::optional<std::uint64_t>(*n) : std::nullopt;
}

// "" stands for a missing identifier and sorts lowest, so "alpha" < "alpha.1"; two numbers compare
// by value, so "2" < "10" although bytewise "10" is smaller.
int comparePrePart(std::string_view s, std::string_view o) {
  if (s == o) {
    return 0;
  }
  if (s.empty()) {
    return -1;
  }
  if (o.empty()) {
    return 1;
  }
  // Numbers sort below words; words compare bytewise.
  const std::optional<std::uint64_t> oi = parseNumeric(o);
  const std::optional<std::uint64_t> si = parseNumeric(s);
  if (!oi && !si) {
    return s > o ? 1 : -1;
  }
  if (!oi) {
    return -1;
  }
  if (!si) {
    return 1;
  }
  return *si > *oi ? 1 : -1;
}

// Pads the shorter identifier list with "" and returns the first non-zero part comparison.
int comparePrerelease(std::string_view v, std::string_view o) {
  const std::vector<std::string> sparts = SplitList(".", v);
  const std::vector<std::string> oparts = SplitList(".", o);
  const std::size_t n = std::max(sparts.size(), oparts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view s = i < sparts.size() ? std::string_view(sparts[i]) : "";
    const std::string_view t = i < oparts.size() ? std::string_view(oparts[i]) : "";
    if (const int d = comparePrePart(s, t); d != 0) {
      return d;
    }
  }
  return 0;
}

bool isX(std::string_view s) {
  return s == "x" || s == "X" || s == "*";
}

// The minor and patch groups capture their leading dot; ".x" becomes "x".
std::string_view trimDot(std::string_view s) {
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
  }
  return s;
}

// The first wildcard or missing part and all after it become 0 while the pre-release is kept:
// "1.x" gives "1.0.0" with minorDirty, "1.2" gives "1.2.0" with patchDirty, "*" gives "0.0.0" with
// only dirty. A full version is parsed as written.
Result<Constraints::Constraint> parseConstraint(std::string_view text) {
  const auto m = submatches<7>(patterns().constraint, text);
  if (!m) {
    return Fail(NewError(fmt::format("improper constraint: {}", text)));
  }
  const auto& g = *m; // 1 op, 2 version, 3 major, 4 .minor, 5 .patch, 6 -pre
  Constraints::Constraint c;
  c.op = g[1];
  std::string ver = g[2];
  // A wildcard or missing part makes the constraint "dirty": that part matches anything.
  if (isX(g[3]) || g[3].empty()) {
    ver = "0.0.0" + g[6];
    c.dirty = true;
  } else if (isX(trimDot(g[4])) || g[4].empty()) {
    ver = g[3] + ".0.0" + g[6];
    c.dirty = c.minorDirty = true;
  } else if (isX(trimDot(g[5])) || g[5].empty()) {
    ver = g[3] + g[4] + ".0" + g[6];
    c.dirty = c.patchDirty = true;
  }
  auto con = LooseVersion::Parse(ver);
  if (!con) {
    // Reached, for example, by "1x", whose major mixes digits and a wildcard letter, or by
    // overflowing numbers.
    return Fail(ErrConstraintParser);
  }
  c.con = std::move(*con);
  return c;
}

bool checkConstraint(const Constraints::Constraint& c, const LooseVersion& v) {
  const LooseVersion& con = c.con;
  // A pre-release only satisfies constraints that name one.
  if (!v.Prerelease().empty() && con.Prerelease().empty()) {
    return false;
  }
  // v >= con with the same major and, unless minorDirty, the same minor: "~1.2" takes 1.2.5 but
  // not 1.3.0, "~1" takes 1.9.0, and 0.0.0 with neither flag, as "*" gives, takes any release.
  auto tilde = [&] {
    if (v.LessThan(con)) {
      return false;
    }
    if (con.Major() == 0 && con.Minor() == 0 && con.Patch() == 0 && !c.minorDirty
        && !c.patchDirty) {
      return true;
    }
    if (v.Major() != con.Major()) {
      return false;
    }
    return v.Minor() == con.Minor() || c.minorDirty;
  };
  const std::string& op = c.op;
  // A wildcard equality is a tilde range: "=1.2" and "1.2" both mean 1.2.x.
  if (op.empty() || op == "=") {
    return c.dirty ? tilde() : v.Equal(con);
  }
  if (op == "~" || op == "~>") {
    return tilde();
  }
  // With wildcards the whole range is excluded: "!=1.2" rejects every 1.2.x and "!=1" every 1.x.
  if (op == "!=") {
    if (c.dirty) {
      if (con.Major() != v.Major()) {
        return true;
      }
      if (con.Minor() != v.Minor() && !c.minorDirty) {
        return true;
      }
      if (c.minorDirty) {
        return false;
      }
      if (con.Patch() != v.Patch() && !c.patchDirty) {
        return true;
      }
      if (c.patchDirty) {
        if (!v.Prerelease().empty() || !con.Prerelease().empty()) {
          return comparePrerelease(v.Prerelease(), con.Prerelease()) != 0;
        }
        return false;
      }
    }
    return !v.Equal(con);
  }
  if (op == ">") {
    if (!c.dirty) {
      return v.Compare(con) == 1;
    }
    // Only the given parts count, so a higher major always passes and a lower one never does.
    if (v.Major() != con.Major()) {
      return v.Major() > con.Major();
    }
    if (c.minorDirty) {
      return false; // >1 needs 2.0.0 or more
    }
    if (c.patchDirty) {
      return v.Minor() > con.Minor(); // >1.2 needs 1.3.0 or more
    }
    return v.Compare(con) == 1;
  }
  // The filled zeros already make "<1.2" mean below 1.2.0, so no wildcard case is needed.
  if (op == "<") {
    return v.Compare(con) < 0;
  }
  if (op == ">=" || op == "=>") {
    return v.Compare(con) >= 0;
  }
  if (op == "<=" || op == "=<") {
    // Open parts stay open: "<=1.2" accepts 1.2.9 and "<=1" any 1.x, while 1.3.0 and 2.0.0 fail
    // respectively.
    if (!c.dirty) {
      return v.Compare(con) <= 0;
    }
    if (v.Major() > con.Major()) {
      return false;
    }
    return !(v.Major() == con.Major() && v.Minor() > con.Minor() && !c.minorDirty);
  }
  // "^"
  if (v.LessThan(con)) {
    return false;
  }
  if (con.Major() > 0 || c.minorDirty) {
    return v.Major() == con.Major();
  }
  if (v.Major() > 0) {
    return false;
  }
  if (con.Minor() > 0 || c.patchDirty) {
    return v.Minor() == con.Minor();
  }
  if (v.Minor() > 0) {
    return false;
  }
  return con.Patch() == v.Patch();
}

// "A - B" becomes ">= A, <= B".
std::string rewriteRange(std::string_view text) {
  std::string out(text);
  const RE2& re = patterns().range;
  // Matches are all collected on the original text before any replacement, so replacing cannot
  // disturb the search.
  std::vector<std::array<std::string, 12>> found;
  std::array<re2::StringPiece, 12> sub;
  std::size_t pos = 0;
  while (pos <= text.size()
         && re.Match(re2::StringPiece(text.data(), text.size()),
                     pos,
                     text.size(),
                     RE2::UNANCHORED,
                     sub.data(),
                     12)) {
    std::array<std::string, 12> m;
    for (std::size_t i = 0; i < 12; ++i) {
      m[i] = sub[i].data() == nullptr ? "" : std::string(sub[i].data(), sub[i].size());
    }
    const std::size_t end = static_cast<std::size_t>(sub[0].data() - text.data()) + sub[0].size();
    // An empty match would leave pos in place; stepping past it keeps the loop finite.
    pos = sub[0].empty() ? end + 1 : end;
    found.push_back(std::move(m));
  }
  for (const auto& m : found) {
    const std::size_t at = out.find(m[0]);
    if (at != std::string::npos) {
      // The \s* on both sides belongs to m[0], so "1.2 - 1.4.5" becomes ">= 1.2, <= 1.4.5"; each
      // replacement hits the first occurrence of that text in out.
      out.replace(at, m[0].size(), fmt::format(">= {}, <= {}", m[1], m[11]));
    }
  }
  return out;
}

} // namespace

// Leading zeros in the numbers pass ("01.2" is 1.2.0) but not in a numeric pre-release identifier:
// "1.0.0-01" fails, "-0" and "-0a" pass. Missing minor and patch stay 0.
Result<LooseVersion> LooseVersion::Parse(std::string_view text) {
  const auto m = submatches<9>(patterns().version, text);
  if (!m) {
    return Fail(ErrInvalidSemVer);
  }
  const auto& g = *m; // 1 major, 2 .minor, 3 .patch, 5 pre, 8 metadata
  LooseVersion v;
  v.original_ = text;
  v.pre_ = g[5];
  v.metadata_ = g[8];
  auto major = parseSegment(g[1]);
  if (!major) {
    return Fail(major.error());
  }
  v.major_ = *major;
  if (!g[2].empty()) {
    auto minor = parseSegment(trimDot(g[2]));
    if (!minor) {
      return Fail(minor.error());
    }
    v.minor_ = *minor;
  }
  if (!g[3].empty()) {
    auto patch = parseSegment(trimDot(g[3]));
    if (!patch) {
      return Fail(patch.error());
    }
    v.patch_ = *patch;
  }
  if (!v.pre_.empty()) {
    for (const std::string& part : SplitList(".", v.pre_)) {
      if (containsOnly(part, "0123456789") && part.size() > 1 && part[0] == '0') {
        return Fail(ErrSegmentStartsZero);
      }
    }
  }
  return v;
}

std::string LooseVersion::String() const {
  std::string s = fmt::format("{}.{}.{}", major_, minor_, patch_);
  if (!pre_.empty()) {
    s += "-" + pre_;
  }
  if (!metadata_.empty()) {
    s += "+" + metadata_;
  }
  return s;
}

// Parts compare as unsigned values, so 1.10.0 > 1.9.0; only with all three equal do the
// pre-release rules apply.
int LooseVersion::Compare(const LooseVersion& o) const {
  for (const auto& [a, b] :
       {std::pair{major_, o.major_}, std::pair{minor_, o.minor_}, std::pair{patch_, o.patch_}}) {
    if (a != b) {
      return a < b ? -1 : 1;
    }
  }
  if (pre_.empty() && o.pre_.empty()) {
    return 0;
  }
  if (pre_.empty()) {
    return 1;
  }
  if (o.pre_.empty()) {
    return -1;
  }
  return comparePrerelease(pre_, o.pre_);
}

Result<Constraints> Constraints::Parse(std::string_view text) {
  const std::string rewritten = rewriteRange(text);
  const Patterns& p = patterns();
  Constraints cs;
  for (const std::string& group : SplitList("||", rewritten)) {
    if (!RE2::FullMatch(group, p.valid) || !p.find) {
      return Fail(NewError(fmt::format("improper constraint: {}", group)));
    }
    // n = -1 takes every pair: ">= 1.2, < 2" gives ">= 1.2" and "< 2".
    std::vector<std::string> parts = p.find->FindAllString(group, -1);
    if (parts.empty()) {
      parts.push_back(group);
    }
    std::vector<Constraint> and_;
    for (const std::string& part : parts) {
      auto c = parseConstraint(part);
      if (!c) {
        return Fail(c.error());
      }
      and_.push_back(std::move(*c));
    }
    cs.groups_.push_back(std::move(and_));
  }
  return cs;
}

// Groups are ORed and each group's constraints ANDed, stopping at the first failure; with no
// groups the answer is false.
bool Constraints::Check(const LooseVersion& v) const {
  for (const auto& group : groups_) {
    bool all = true;
    for (const Constraint& c : group) {
      if (!checkConstraint(c, v)) {
        all = false;
        break;
      }
    }
    if (all) {
      return true;
    }
  }
  return false;
}

// The constraint is parsed first, so when both inputs are bad its error is returned.
Result<bool> SemverCompare(std::string_view constraint, std::string_view version) {
  auto c = Constraints::Parse(constraint);
  if (!c) {
    return Fail(c.error());
  }
  auto v = LooseVersion::Parse(version);
  if (!v) {
    return Fail(v.error());
  }
  return c->Check(*v);
}

} // namespace ostrel::tmplfn
