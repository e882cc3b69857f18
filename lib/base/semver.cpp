/*
 * Parses strict "v"-prefixed semantic versions into views of the input and answers every public
 * query from that parse. Each public function calls parse first; on failure it returns "" or, in
 * SemverCompare, ranks the version lowest, so no query sees a partial version. parse walks the
 * text left to right with takeInt and takeIdents, each consuming what it accepts from the front of
 * the view it is handed. Ordering compares major, minor and patch as digit strings, then the
 * pre-release identifiers one by one.
 */
#include "lib/base/semver.hpp"

#include <optional>

namespace ostrel {

namespace {

// The pieces of a valid version, as views into the text. Numbers stay text so that any size
// compares correctly.
struct Parsed {
  // All views here point into the text given to parse, so a Parsed is usable only while that text
  // lives.
  std::string_view major;
  // "0" is what a short form such as "v1" reports and compares with, so SemverCompare finds "v1"
  // equal to "v1.0.0".
  std::string_view minor = "0";
  std::string_view patch = "0";
  std::string_view shortFill; // what Canonical appends: ".0.0", ".0" or ""
  // Keeps its leading "-"; empty when absent, which comparePrerelease ranks above any pre-release.
  std::string_view prerelease;
  std::string_view build;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isIdentChar(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool isNum(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) {
      return false;
    }
  }
  return true;
}

// A numeric identifier with a leading zero ("01"); "0" and "0a" are fine.
bool isBadNum(std::string_view s) {
  return s.size() > 1 && s[0] == '0' && isNum(s);
}

// Takes a number without leading zeros off the front of v.
std::optional<std::string_view> takeInt(std::string_view& v) {
  std::size_t i = 0;
  while (i < v.size() && isDigit(v[i])) {
    ++i;
  }
  // No digits at all, or a leading zero followed by more digits, fails: "v01" and "v1.02" are
  // invalid while "v0" is fine, and v is left untouched on failure.
  if (i == 0 || (v[0] == '0' && i > 1)) {
    return std::nullopt;
  }
  std::string_view n = v.substr(0, i);
  v.remove_prefix(i);
  return n;
}

// Takes "-" or "+" and dot-separated non-empty identifiers off the front of v, up to "+" for a
// pre-release or to the end for build metadata.
std::optional<std::string_view> takeIdents(std::string_view& v, bool prerelease) {
  // Index 0 holds the "-" or "+" and is skipped; start marks where the current identifier begins,
  // so start == i means it is empty.
  std::size_t i = 1;
  std::size_t start = 1;
  for (; i < v.size() && !(prerelease && v[i] == '+'); ++i) {
    if (v[i] == '.') {
      // Rejects an empty identifier ("-a..b", "-.a") and, for pre-releases only, a numeric one
      // with a leading zero, so "+001" is a valid build.
      if (start == i || (prerelease && isBadNum(v.substr(start, i - start)))) {
        return std::nullopt;
      }
      start = i + 1;
    } else if (!isIdentChar(v[i])) {
      return std::nullopt;
    }
  }
  // The last identifier has no dot after it and gets the same checks here; a lone "-" fails
  // because start and i are both 1.
  if (start == i || (prerelease && isBadNum(v.substr(start, i - start)))) {
    return std::nullopt;
  }
  std::string_view part = v.substr(0, i);
  v.remove_prefix(i);
  return part;
}

std::optional<Parsed> parse(std::string_view v) {
  if (v.empty() || v[0] != 'v') {
    return std::nullopt;
  }
  v.remove_prefix(1);
  Parsed p;
  auto major = takeInt(v);
  if (!major) {
    return std::nullopt;
  }
  p.major = *major;
  // Short forms return before any "-" or "+" is examined, so "v1-rc" fails at the next check:
  // after the major, "-rc" does not start with a dot.
  if (v.empty()) {
    p.shortFill = ".0.0";
    return p;
  }
  if (v[0] != '.') {
    return std::nullopt;
  }
  v.remove_prefix(1);
  auto minor = takeInt(v);
  if (!minor) {
    return std::nullopt;
  }
  p.minor = *minor;
  if (v.empty()) {
    p.shortFill = ".0";
    return p;
  }
  if (v[0] != '.') {
    return std::nullopt;
  }
  v.remove_prefix(1);
  auto patch = takeInt(v);
  if (!patch) {
    return std::nullopt;
  }
  p.patch = *patch;
  // The pre-release is taken first so that takeIdents stops at "+" and leaves it for the build
  // check below.
  if (!v.empty() && v[0] == '-') {
    auto pre = takeIdents(v, true);
    if (!pre) {
      return std::nullopt;
    }
    p.prerelease = *pre;
  }
  if (!v.empty() && v[0] == '+') {
    auto build = takeIdents(v, false);
    if (!build) {
      return std::nullopt;
    }
    p.build = *build;
  }
  if (!v.empty()) {
    return std::nullopt;
  }
  return p;
}

// Valid numbers have no leading zeros, so the longer one is larger ("10" > "9") and equal lengths
// compare byte by byte, matching numeric order for any size.
int compareInt(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) {
    return x.size() < y.size() ? -1 : 1;
  }
  return x == y ? 0 : (x < y ? -1 : 1);
}

std::string_view nextIdent(std::string_view& x) {
  std::size_t i = x.find('.');
  if (i == std::string_view::npos) {
    i = x.size();
  }
  std::string_view ident = x.substr(0, i);
  x.remove_prefix(i);
  return ident;
}

int comparePrerelease(std::string_view x, std::string_view y) {
  if (x == y) {
    return 0;
  }
  // A release ranks above any of its pre-releases.
  if (x.empty()) {
    return 1;
  }
  if (y.empty()) {
    return -1;
  }
  // Each side starts at "-" and later at "."; since x != y, either some identifier differs or one
  // list runs out first.
  while (!x.empty() && !y.empty()) {
    x.remove_prefix(1); // the "-" or "."
    y.remove_prefix(1);
    const std::string_view dx = nextIdent(x);
    const std::string_view dy = nextIdent(y);
    if (dx == dy) {
      continue;
    }
    // Numeric identifiers rank below alphanumeric ones; numeric pairs compare by length then
    // digits ("-rc.2" < "-rc.10"), alphanumeric pairs by bytes.
    const bool nx = isNum(dx);
    const bool ny = isNum(dy);
    if (nx != ny) {
      return nx ? -1 : 1;
    }
    if (nx && dx.size() != dy.size()) {
      return dx.size() < dy.size() ? -1 : 1;
    }
    return dx < dy ? -1 : 1;
  }
  // All shared identifiers matched, so the shorter list ranks lower: "-rc" < "-rc.1".
  return x.empty() ? -1 : 1;
}

} // namespace

bool SemverIsValid(std::string_view v) {
  return parse(v).has_value();
}

std::string SemverCanonical(std::string_view v) {
  const auto p = parse(v);
  if (!p) {
    return "";
  }
  // Build metadata only follows a full three-number form, so cutting it off the end needs no fill:
  // "v1.2.3+meta" (11 bytes, build 5) keeps the first 6.
  if (!p->build.empty()) {
    return std::string(v.substr(0, v.size() - p->build.size()));
  }
  // shortFill is empty for the full form, so "v1.2.3-rc" comes back unchanged and "v1" gains
  // ".0.0".
  return std::string(v) + std::string(p->shortFill);
}

std::string SemverMajor(std::string_view v) {
  const auto p = parse(v);
  // The "v" plus the major digits cut from the input: "v10.2" keeps 1 + 2 = 3 bytes.
  return p ? std::string(v.substr(0, 1 + p->major.size())) : "";
}

std::string SemverMajorMinor(std::string_view v) {
  const auto p = parse(v);
  if (!p) {
    return "";
  }
  return "v" + std::string(p->major) + "." + std::string(p->minor);
}

std::string SemverPrerelease(std::string_view v) {
  const auto p = parse(v);
  return p ? std::string(p->prerelease) : "";
}

std::string SemverBuild(std::string_view v) {
  const auto p = parse(v);
  return p ? std::string(p->build) : "";
}

int SemverCompare(std::string_view v, std::string_view w) {
  const auto pv = parse(v);
  const auto pw = parse(w);
  if (!pv || !pw) {
    return pv ? 1 : (pw ? -1 : 0);
  }
  if (int c = compareInt(pv->major, pw->major); c != 0) {
    return c;
  }
  if (int c = compareInt(pv->minor, pw->minor); c != 0) {
    return c;
  }
  if (int c = compareInt(pv->patch, pw->patch); c != 0) {
    return c;
  }
  return comparePrerelease(pv->prerelease, pw->prerelease);
}

} // namespace ostrel
