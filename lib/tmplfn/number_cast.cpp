/*
 * Parses numbers from text by Go's strconv rules and converts between number types for the
 * template functions. ParseGoInt and ParseGoFloat give nothing on any syntax or range failure.
 * TextToInt64, TextToFloat64 and ToDecimal turn that into 0, and FloatToInt64 maps values outside
 * int64's range to its minimum. underscoreOK and goFloatLiteral enforce Go's literal syntax before
 * strtod or the digit loop accept the text.
 */
#include "lib/tmplfn/number_cast.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace ostrel::tmplfn {

namespace {

char lower(char c) {
  // Setting bit 0x20 lowercases ASCII letters and leaves digits unchanged. Other bytes change too,
  // so callers only compare the result with letters.
  return static_cast<char>(c | 0x20);
}

// A letter's value runs from 10 for 'a' up to 35 for 'z', so base 36 accepts every letter and base
// 10 accepts only '0' to '9'.
bool isDigitIn(char c, int base) {
  int v = 0;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (lower(c) >= 'a' && lower(c) <= 'z') {
    v = lower(c) - 'a' + 10;
  } else {
    return false;
  }
  return v < base;
}

// Go's rule for "_" in number literals: only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  // saw holds the class of the previous byte: '^' for the start, '0' for a digit or base prefix,
  // '_' for an underscore, '!' for anything else. So 1_000 and 0x_1f pass, while _1, 1__0 and 1_
  // fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    s.remove_prefix(1);
  }
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0'
      && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') {
        return false;
      }
      saw = '_';
      continue;
    }
    if (saw == '_') {
      return false;
    }
    saw = '!';
  }
  return saw != '_';
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// The cleaned form of a Go float literal (sign, digits, "." and exponent without "_") that strtod
// reads the same way, or nothing when Go's syntax rejects it.
std::optional<std::string> goFloatLiteral(std::string_view s) {
  // Copies the sign, an optional 0x prefix, the mantissa digits and at most one dot, dropping
  // underscores. A decimal mantissa may take an 'e' exponent and a hex one a 'p'. For example,
  // 1_000.5e1_0 becomes 1000.5e10.
  std::string out;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    out += s[i++];
  }
  int base = 10;
  if (i + 1 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    base = 16;
    out += "0x";
    i += 2;
  }
  bool underscores = false;
  bool sawDot = false;
  bool sawDigits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawDot) {
        return std::nullopt;
      }
      sawDot = true;
      out += c;
    } else if (isDigitIn(c, base) && (base == 16 || (c >= '0' && c <= '9'))) {
      sawDigits = true;
      out += c;
    } else {
      break;
    }
  }
  if (!sawDigits) {
    return std::nullopt;
  }
  bool sawExp = false;
  if (i < s.size() && ((base == 10 && lower(s[i]) == 'e') || (base == 16 && lower(s[i]) == 'p'))) {
    sawExp = true;
    out += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      out += s[i++];
    }
    bool expDigits = false;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else {
        expDigits = true;
        out += s[i];
      }
    }
    if (!expDigits) {
      return std::nullopt;
    }
  }
  // Any trailing byte fails, and so does a hex literal without an exponent, such as 0x1.8.
  if (i != s.size() || (base == 16 && !sawExp)) {
    return std::nullopt;
  }
  if (underscores && !underscoreOK(s)) {
    return std::nullopt;
  }
  return out;
}

} // namespace

// Base 0 takes the base from the prefix (0b, 0o, 0x, or a bare leading 0 for octal), and only base
// 0 allows underscores. Digits accumulate in an unsigned 64-bit value and the sign is applied
// last, so -9223372036854775808 fits while 9223372036854775808 does not.
std::optional<std::int64_t> ParseGoInt(std::string_view s, int base) {
  const std::string_view whole = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  const bool base0 = base == 0;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      // Each prefix needs a digit after it, so 0x alone is read as the octal digit string "x" and
      // fails.
      if (s.size() >= 3 && lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  }
  std::uint64_t n = 0;
  bool underscores = false;
  constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  for (const char c : s) {
    if (c == '_' && base0) {
      underscores = true;
      continue;
    }
    if (!isDigitIn(c, base)) {
      return std::nullopt;
    }
    const auto d = static_cast<std::uint64_t>(isDigitIn(c, 10) ? c - '0' : lower(c) - 'a' + 10);
    // Tests n * base + d <= max before computing it, so the accumulator never wraps.
    if (n > (limit - d) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    n = n * static_cast<std::uint64_t>(base) + d;
  }
  if (underscores && !underscoreOK(whole)) {
    return std::nullopt;
  }
  constexpr auto cutoff = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!neg && n > cutoff) {
    return std::nullopt;
  }
  if (neg && n > cutoff + 1) {
    return std::nullopt;
  }
  // 0 - n wraps in unsigned arithmetic, so the most negative value converts without a signed
  // overflow.
  return neg ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
}

// The inf and nan spellings are matched case-insensitively before the literal check. A literal
// whose value overflows to infinity is rejected, so only these spellings yield an infinity.
std::optional<double> ParseGoFloat(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  // Infinity and NaN: "nan" takes no sign; "inf" may be spelled out as "infinity".
  {
    std::string_view t = s;
    double sign = 1;
    if (t[0] == '+' || t[0] == '-') {
      sign = t[0] == '-' ? -1 : 1;
      t.remove_prefix(1);
    }
    if (equalFoldAscii(t, "inf") || equalFoldAscii(t, "infinity")) {
      return sign * std::numeric_limits<double>::infinity();
    }
    // Equal sizes mean no sign was removed, so -nan and +nan fail.
    if (t.size() == s.size() && equalFoldAscii(t, "nan")) {
      return std::numeric_limits<double>::quiet_NaN();
    }
  }
  const std::optional<std::string> literal = goFloatLiteral(s);
  if (!literal) {
    return std::nullopt;
  }
  errno = 0;
  const double v = std::strtod(literal->c_str(), nullptr);
  if (std::isinf(v)) {
    return std::nullopt;
  }
  return v;
}

// Example: 12.00 becomes 12 and parses as 12. Both 12.5 and 12. keep their dot and give 0, since
// ParseGoInt rejects '.'. Base 0 also makes 010 octal, giving 8.
std::int64_t TextToInt64(std::string_view s) {
  // Drop "." plus trailing zeros, but only when at least one zero follows the ".".
  bool foundZero = false;
  for (std::size_t i = s.size(); i > 0; --i) {
    const char c = s[i - 1];
    if (c == '.') {
      if (foundZero) {
        s = s.substr(0, i - 1);
      }
      break;
    }
    if (c != '0') {
      break;
    }
    foundZero = true;
  }
  return ParseGoInt(s, 0).value_or(0);
}

double TextToFloat64(std::string_view s) {
  return ParseGoFloat(s).value_or(0);
}

// NaN and anything outside [-2^63, 2^63) give the int64 minimum. Values in range are truncated
// toward zero, so -2.7 gives -2.
std::int64_t FloatToInt64(double f) {
  // The hardware conversion's "integer indefinite" value, which Go programs on amd64 observe.
  constexpr double bound = 9223372036854775808.0;
  if (std::isnan(f) || f >= bound || f < -bound) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(f);
}

// Reads the text as octal, so 755 gives 493, and gives 0 on any failure. Base 8 is not base 0, so
// prefixes and underscores fail, while a sign is accepted: -10 gives -8.
std::int64_t ToDecimal(std::string_view text) {
  return ParseGoInt(text, 8).value_or(0);
}

} // namespace ostrel::tmplfn
