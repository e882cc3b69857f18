// Values of the lexer's literal items: numbers, character constants and quoted strings, read
// exactly as the language reads them so that a constant means the same here as there.
#include "lib/base/quote.hpp"
#include "lib/base/strings.hpp"
#include "lib/tmpl/lex.hpp"

#include <fmt/format.h>

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::tmpl {
namespace {

// Shared by the literal readers for malformed input that gets no more specific message.
const Error errSyntax = NewError("invalid syntax");

// Sets the 0x20 bit ('x' - 'X'), which folds ASCII capitals to lower case: 'X' (0x58) becomes 'x'
// (0x78). Digits already have that bit, so '5' stays '5'; other symbols may change, but callers
// only compare the result with letter ranges.
char lower(char c) {
  return static_cast<char>(c | ('x' - 'X'));
}

// Underscores may only separate digits, or follow a base prefix.
bool underscoreOK(std::string_view s) {
  char saw = '^'; // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  // The sign is skipped so that "-1_000" is judged like "1_000".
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
    if ((s[i] >= '0' && s[i] <= '9') || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') {
        return false;
      }
      saw = '_';
      continue;
    }
    // Any other character straight after an underscore fails, as in "1_.5".
    if (saw == '_') {
      return false;
    }
    saw = '!';
  }
  // A trailing underscore fails. Tracing "1__2": '1' sets saw to '0', the first '_' sets it to
  // '_', and the second '_' finds saw != '0' and returns false.
  return saw != '_';
}

// An unsigned integer with the base taken from its prefix (0x, 0o, 0b, or a leading 0 for
// octal); nullopt on bad syntax or overflow.
std::optional<std::uint64_t> parseUint(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  const std::string_view s0 = s;
  unsigned base = 10;
  // "0" alone and "0x" take the leading-0 octal branch, since a prefix needs three characters: "0"
  // then yields 0 from no digits, and "0x" fails on 'x'.
  if (s[0] == '0') {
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
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return std::nullopt;
    }
    if (d >= base) {
      return std::nullopt;
    }
    // Checks before multiplying that n * base + d fits in 64 bits. In base 10 with n =
    // 1844674407370955161, d = 5 passes and gives 18446744073709551615, while d = 6 fails.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / base) {
      return std::nullopt;
    }
    n = n * base + d;
  }
  // Placement is checked over the original text, prefix included, and only when an underscore was
  // seen.
  if (underscores && !underscoreOK(s0)) {
    return std::nullopt;
  }
  return n;
}

std::optional<std::int64_t> parseInt(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  const std::optional<std::uint64_t> un = parseUint(s);
  if (!un) {
    return std::nullopt;
  }
  // 2^63: a positive value must stay below it, a negative one may equal it, so
  // "-9223372036854775808" yields the minimum int64.
  constexpr std::uint64_t cutoff = std::uint64_t{1} << 63;
  if (!neg && *un >= cutoff) {
    return std::nullopt;
  }
  if (neg && *un > cutoff) {
    return std::nullopt;
  }
  // Negation happens in unsigned arithmetic, which wraps instead of overflowing; 0 - 2^63 converts
  // back to the minimum.
  return neg ? static_cast<std::int64_t>(0 - *un) : static_cast<std::int64_t>(*un);
}

// Whether s is a whole floating-point literal: decimal, or hexadecimal with a binary exponent.
bool floatSyntaxOK(std::string_view s) {
  std::size_t i = 0;
  bool underscores = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
  }
  bool hex = false;
  // The hex prefix needs at least one more character after "0x".
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool sawDot = false;
  bool sawDigits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      // A second dot ends the scan; the dot left at i then fails the final i == s.size() check, as
      // in "1.2.3".
      if (sawDot) {
        break;
      }
      sawDot = true;
    } else if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawDigits = true;
    } else {
      break;
    }
  }
  if (!sawDigits) {
    return false;
  }
  // The exponent letter is 'e' for decimal and 'p' for hex; its digits are always decimal and one
  // must follow the optional sign, so "1e+" and "1e_5" fail.
  if (i < s.size() && lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i >= s.size()) {
      return false;
    }
    if (s[i] == '+' || s[i] == '-') {
      ++i;
    }
    if (i >= s.size() || s[i] < '0' || s[i] > '9') {
      return false;
    }
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      underscores = underscores || s[i] == '_';
    }
  } else if (hex) {
    return false; // a hexadecimal float needs its exponent
  }
  // Underscore placement is checked over the part scanned so far, s[0, i).
  if (underscores && !underscoreOK(s.substr(0, i))) {
    return false;
  }
  return i == s.size();
}

enum class FloatError { None, Syntax, Range };

// A float64 by the language's rules: correctly rounded, overflow is an error, underflow is not.
FloatError parseFloat(std::string_view s, double& out) {
  // The syntax check comes first, so strtod's extra forms such as "inf", "nan" or leading spaces
  // never reach it, and an infinite result can only mean overflow.
  if (!floatSyntaxOK(s)) {
    return FloatError::Syntax;
  }
  std::string clean;
  clean.reserve(s.size());
  // The syntax allows underscores but strtod_l does not, so they are removed first.
  for (const char c : s) {
    if (c != '_') {
      clean += c;
    }
  }
  // The C locale keeps '.' the decimal point whatever the process locale is.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  out = strtod_l(clean.c_str(), &end, cLocale);
  // strtod_l must consume the whole cleaned text; a partial read is a syntax error.
  if (end != clean.c_str() + clean.size()) {
    return FloatError::Syntax;
  }
  // Underflow yields zero or a subnormal and is not reported, since errno is not read: "1e400"
  // gives Range, "1e-400" gives None.
  return std::isinf(out) ? FloatError::Range : FloatError::None;
}

// Mirrors the conversions of float64 to int64 and uint64 on the reference platform: a value
// keeps its integer reading only when it is integral and in range.
bool fitsInt64(double f) {
  // Both bounds are powers of two and exact as doubles; the upper one is exclusive because 2^63 is
  // outside int64. NaN fails every comparison, and trunc rejects fractions such as 1.5.
  return f >= -9223372036854775808.0 && f < 9223372036854775808.0 && std::trunc(f) == f;
}

bool fitsUint64(double f) {
  return f >= 0 && f < 18446744073709551616.0 && std::trunc(f) == f;
}

// Only a zero imaginary part lets the constant be read as real; otherwise isFloat is cleared and
// isInt and isUint are left untouched. (3, 0) becomes float, int and uint 3; (-2.5, 0) becomes a
// float only.
void simplifyComplex(NumberNode& n) {
  n.isFloat = n.complexValue.imag() == 0;
  if (n.isFloat) {
    n.floatValue = n.complexValue.real();
    n.isInt = fitsInt64(n.floatValue);
    if (n.isInt) {
      n.intValue = static_cast<std::int64_t>(n.floatValue);
    }
    n.isUint = fitsUint64(n.floatValue);
    if (n.isUint) {
      n.uintValue = static_cast<std::uint64_t>(n.floatValue);
    }
  }
}

// Returns -1 for a non-hex character, which escape parsing treats as failure.
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (lower(c) >= 'a' && lower(c) <= 'f') {
    return lower(c) - 'a' + 10;
  }
  return -1;
}

struct UnquotedChar {
  char32_t value = 0;
  bool multibyte = false; // value is a code point to encode, not a single byte
  // The input after this character, where the caller continues.
  std::string_view tail;
};

// One character of a quoted literal, escapes included; quote is the literal's quote character.
std::optional<UnquotedChar> unquoteChar(std::string_view s, char quote) {
  if (s.empty()) {
    return std::nullopt;
  }
  const char c = s[0];
  // An unescaped closing quote ends the literal, so there is no character to return.
  if (c == quote && (quote == '\'' || quote == '"')) {
    return std::nullopt;
  }
  // A byte of 0x80 or more starts an encoded character: DecodeRune supplies its code point and
  // byte length, and multibyte makes the caller re-encode it.
  if (static_cast<unsigned char>(c) >= 0x80) {
    const DecodedRune d = DecodeRune(s);
    return UnquotedChar{d.rune, true, s.substr(d.size)};
  }
  if (c != '\\') {
    return UnquotedChar{static_cast<unsigned char>(c), false, s.substr(1)};
  }
  if (s.size() <= 1) {
    return std::nullopt;
  }
  const char e = s[1];
  s.remove_prefix(2);
  UnquotedChar r;
  switch (e) {
  case 'a':
    r.value = '\a';
    break;
  case 'b':
    r.value = '\b';
    break;
  case 'f':
    r.value = '\f';
    break;
  case 'n':
    r.value = '\n';
    break;
  case 'r':
    r.value = '\r';
    break;
  case 't':
    r.value = '\t';
    break;
  case 'v':
    r.value = '\v';
    break;
  case 'x':
  case 'u':
  case 'U': {
    const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
    if (s.size() < n) {
      return std::nullopt;
    }
    char32_t v = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const int x = hexValue(s[j]);
      if (x < 0) {
        return std::nullopt;
      }
      v = (v << 4) | static_cast<char32_t>(x);
    }
    s.remove_prefix(n);
    if (e != 'x') {
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        return std::nullopt;
      }
      r.multibyte = true;
    }
    r.value = v;
    break;
  }
  // An octal escape always has exactly three digits and must fit a byte: \377 is 255, while \400
  // (256) fails.
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7': {
    char32_t v = static_cast<char32_t>(e - '0');
    if (s.size() < 2) {
      return std::nullopt;
    }
    for (std::size_t j = 0; j < 2; ++j) {
      if (s[j] < '0' || s[j] > '7') {
        return std::nullopt;
      }
      v = (v << 3) | static_cast<char32_t>(s[j] - '0');
    }
    s.remove_prefix(2);
    if (v > 255) {
      return std::nullopt;
    }
    r.value = v;
    break;
  }
  case '\\':
    r.value = '\\';
    break;
  // A quote may be escaped only inside a literal delimited by that quote: \' fails in a
  // double-quoted string.
  case '\'':
  case '"':
    if (e != quote) {
      return std::nullopt;
    }
    r.value = static_cast<char32_t>(e);
    break;
  default:
    return std::nullopt;
  }
  r.tail = s;
  return r;
}

// One float of a complex constant as a formatted scan reads it; returns the token.
std::string_view floatToken(std::string_view s, std::size_t& i) {
  // The scan is greedy and validates nothing; complexPart checks the token. accept advances i only
  // on a match.
  const std::size_t begin = i;
  auto accept = [&](std::string_view set) {
    if (i < s.size() && set.find(s[i]) != std::string_view::npos) {
      ++i;
      return true;
    }
    return false;
  };
  // "nan" is only tried before any sign; on a partial match i stays after the letters that
  // matched.
  if (accept("nN") && accept("aA") && accept("nN")) {
    return s.substr(begin, i - begin);
  }
  accept("+-");
  if (accept("iI") && accept("nN") && accept("fF")) {
    return s.substr(begin, i - begin);
  }
  std::string_view digits = "0123456789_";
  std::string_view exp = "eEpP";
  // After "0x" the digits include hex letters and only 'p' starts an exponent; a '0' not followed
  // by x stays consumed as the first digit.
  if (accept("0") && accept("xX")) {
    digits = "0123456789aAbBcCdDeEfF_";
    exp = "pP";
  }
  while (accept(digits)) {
  }
  if (accept(".")) {
    while (accept(digits)) {
    }
  }
  if (accept(exp)) {
    accept("+-");
    while (accept("0123456789_")) {
    }
  }
  return s.substr(begin, i - begin);
}

// A part of a complex constant, with the error text a formatted scan would give.
Result<double> complexPart(std::string_view token) {
  const bool hasX = token.find_first_of("xX") != std::string_view::npos;
  const std::size_t p = token.find('p');
  // Only a lowercase 'p' in a token without x takes this path: "1.5p3" is 1.5 × 2^3 = 12. The
  // exponent must be an integer in int range, or the error takes the Atoi form.
  if (p != std::string_view::npos && !hasX) {
    // A decimal mantissa with a binary exponent: "1.5p3".
    double f = 0;
    const FloatError fe = parseFloat(token.substr(0, p), f);
    if (fe != FloatError::None) {
      return Fail(
          NewError(fmt::format("strconv.ParseFloat: parsing {}: {}",
                               GoQuote(token),
                               fe == FloatError::Range ? "value out of range" : "invalid syntax")));
    }
    const std::optional<std::int64_t> m = parseInt(token.substr(p + 1));
    if (!m || *m < std::numeric_limits<int>::min() || *m > std::numeric_limits<int>::max()) {
      return Fail(
          NewError(fmt::format("strconv.Atoi: parsing {}: invalid syntax", GoQuote(token))));
    }
    return std::ldexp(f, static_cast<int>(*m));
  }
  double f = 0;
  switch (parseFloat(token, f)) {
  case FloatError::None:
    return f;
  case FloatError::Range:
    return Fail(NewError(
        fmt::format("strconv.ParseFloat: parsing {}: value out of range", GoQuote(token))));
  case FloatError::Syntax:
    break;
  }
  return Fail(
      NewError(fmt::format("strconv.ParseFloat: parsing {}: invalid syntax", GoQuote(token))));
}

// For "1+2i" the real token is "1", the sign at index 1 starts the imaginary token "+2", and 'i'
// must follow it. The real part's error is reported before the imaginary part's.
Error readComplex(NumberNode& n) {
  const std::string_view s = n.text;
  const Error errComplex = NewError("syntax error scanning complex number");
  std::size_t i = 0;
  const std::string_view re = floatToken(s, i);
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) {
    return errComplex;
  }
  const std::size_t signAt = i++;
  floatToken(s, i);
  // The scan starts past the sign, which is put back by slicing from signAt, so "1-2i" gives the
  // imaginary token "-2".
  const std::string_view im = s.substr(signAt, i - signAt);
  if (i >= s.size() || s[i] != 'i') {
    return errComplex;
  }
  const Result<double> r = complexPart(re);
  if (!r) {
    return r.error();
  }
  const Result<double> m = complexPart(im);
  if (!m) {
    return m.error();
  }
  n.complexValue = {*r, *m};
  n.isComplex = true;
  simplifyComplex(n);
  return {};
}

} // namespace

Error ReadNumber(NumberNode& n, ItemType t) {
  const std::string_view text = n.text;
  if (t == ItemType::CharConstant) {
    // text[0] is the quote; exactly one character and the closing quote must follow: 'a' gives 97
    // with tail "'", 'ab' leaves "b'" and is malformed, and '' fails in unquoteChar.
    if (text.size() < 2) {
      return errSyntax;
    }
    const std::optional<UnquotedChar> c = unquoteChar(text.substr(1), text[0]);
    if (!c) {
      return errSyntax;
    }
    if (c->tail != "'") {
      return NewError(fmt::format("malformed character constant: {}", text));
    }
    n.intValue = c->value;
    n.isInt = true;
    n.uintValue = c->value;
    n.isUint = true;
    n.floatValue = c->value; // a char constant may stand for any number, float included
    n.isFloat = true;
    return {};
  }
  if (t == ItemType::Complex) {
    return readComplex(n);
  }
  // A trailing 'i' after a valid float makes a pure imaginary: "2i" is (0, 2), which
  // simplifyComplex leaves non-real, while "0i" collapses to 0. If the float part fails, the
  // integer and float readings below are tried.
  if (!text.empty() && text.back() == 'i') {
    double f = 0;
    if (parseFloat(text.substr(0, text.size() - 1), f) == FloatError::None) {
      n.isComplex = true;
      n.complexValue = {0, f};
      simplifyComplex(n);
      return {};
    }
  }
  // The unsigned and signed readings are independent: "-5" sets only int, "18446744073709551615"
  // only uint, and "5" both.
  const std::optional<std::uint64_t> u = parseUint(text);
  if (u) {
    n.isUint = true;
    n.uintValue = *u;
  }
  if (const std::optional<std::int64_t> i = parseInt(text)) {
    n.isInt = true;
    n.intValue = *i;
    // parseUint rejects any sign, so "-0" gets its uint reading here.
    if (*i == 0) {
      n.isUint = true; // "-0"
      n.uintValue = 0;
    }
  }
  // When both integer readings exist, the float value is taken from the int one.
  if (n.isInt) {
    n.isFloat = true;
    n.floatValue = static_cast<double>(n.intValue);
  } else if (n.isUint) {
    n.isFloat = true;
    n.floatValue = static_cast<double>(n.uintValue);
  } else {
    double f = 0;
    // A float reading is tried only without an integer one, as for "1.5", "1e3" (which then also
    // gets int and uint 1000) or "0x1p-2".
    if (parseFloat(text, f) == FloatError::None) {
      if (text.find_first_of(".eEpP") == std::string_view::npos) {
        // Reads as a float only because it is too big for an integer ("08" is also here: as
        // an integer it is bad octal).
        return NewError(fmt::format("integer overflow: {}", GoQuote(text)));
      }
      n.isFloat = true;
      n.floatValue = f;
      if (fitsInt64(f)) {
        n.isInt = true;
        n.intValue = static_cast<std::int64_t>(f);
      }
      if (fitsUint64(f)) {
        n.isUint = true;
        n.uintValue = static_cast<std::uint64_t>(f);
      }
    }
  }
  // Reached when no reading succeeds, as for "1.2.3".
  if (!n.isInt && !n.isUint && !n.isFloat) {
    return NewError(fmt::format("illegal number syntax: {}", GoQuote(text)));
  }
  return {};
}

Result<std::string> UnquoteString(std::string_view in) {
  if (in.size() < 2) {
    return Fail(errSyntax);
  }
  const char quote = in[0];
  // For a double-quoted string this only ensures a second quote exists; the loop below finds the
  // real end, since an escaped quote also matches here.
  const std::size_t close = in.find(quote, 1);
  if (close == std::string_view::npos) {
    return Fail(errSyntax);
  }
  if (quote == '`') {
    // A raw string ends at its first backquote, which must be the last byte, so it cannot contain
    // one.
    if (close != in.size() - 1) {
      return Fail(errSyntax);
    }
    // Carriage returns are dropped from raw strings, as from raw literals in source files.
    std::string out;
    out.reserve(close - 1);
    // Backquoted "a\r\nb" becomes "a\nb".
    for (const char c : in.substr(1, close - 1)) {
      if (c != '\r') {
        out += c;
      }
    }
    return out;
  }
  // Single-quoted text is not a string here; only char constants use that quote.
  if (quote != '"') {
    return Fail(errSyntax);
  }
  std::string_view rest = in.substr(1);
  std::string out;
  out.reserve(in.size());
  while (!rest.empty() && rest[0] != quote) {
    // A raw newline may not appear in a double-quoted string; only the \n escape produces one.
    if (rest[0] == '\n') {
      return Fail(errSyntax);
    }
    const std::optional<UnquotedChar> c = unquoteChar(rest, quote);
    if (!c) {
      return Fail(errSyntax);
    }
    rest = c->tail;
    if (c->value < 0x80 || !c->multibyte) {
      out += static_cast<char>(c->value);
    } else {
      AppendRune(out, c->value);
    }
  }
  // The loop stops at the first unescaped quote, which must be the final byte: "a" followed by b
  // leaves two bytes and fails.
  if (rest.size() != 1) {
    return Fail(errSyntax);
  }
  return out;
}

} // namespace ostrel::tmpl
