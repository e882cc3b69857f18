/*
 * Formats template values the way Go's fmt and strconv packages do, including their error texts
 * such as "%!d(...)". Sprintf parses each directive's flags, width, precision and argument index
 * into a Printer's Flags, then hands the operand to printArg. printArg chooses between type,
 * pointer, byte-slice, String/GoSyntax and plain printing, and printValue dispatches on the
 * value's kind to fmt* helpers. Every helper appends to the Printer's buf through pad, which
 * applies width in runes. FormatFloat lays out float digits taken from std::to_chars, or from the
 * raw bits for %b and %x; Sprint, Sprintln and SprintAction print each operand with %v and fresh
 * flags.
 */
#include "lib/tmpl/fmt.hpp"

#include "lib/base/quote.hpp"
#include "lib/base/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ostrel::tmpl {

namespace {

// Digit tables indexed by digit value; index 16 holds the 'x' or 'X' written after the 0 of a hex
// prefix by fmtInteger and fmtSbx.
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";
// Lowercase-only table for \x escapes, used whatever the case of the verb.
constexpr char kHex[] = "0123456789abcdef";

// ---- strconv pieces ----

void appendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
  // A rune equal to the quote character or a backslash gets a backslash in front, so '"' inside a
  // double-quoted string becomes \".
  if (r == static_cast<char32_t>(quote) || r == U'\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (asciiOnly) {
    if (r < 0x80 && GoIsPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (GoIsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  // Control characters that have a short C escape use it.
  switch (r) {
  case U'\a':
    out += "\\a";
    return;
  case U'\b':
    out += "\\b";
    return;
  case U'\f':
    out += "\\f";
    return;
  case U'\n':
    out += "\\n";
    return;
  case U'\r':
    out += "\\r";
    return;
  case U'\t':
    out += "\\t";
    return;
  case U'\v':
    out += "\\v";
    return;
  default:
    break;
  }
  // Remaining C0 controls and DEL become two hex digits, e.g. 0x1b gives \x1b.
  if (r < U' ' || r == 0x7f) {
    out += "\\x";
    out += kHex[(r >> 4) & 0xf];
    out += kHex[r & 0xf];
    return;
  }
  // Out-of-range values and surrogates are replaced by the replacement rune before the escape is
  // built.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    r = kRuneError;
  }
  if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<std::uint32_t>(r));
  }
}

std::string quoteWith(std::string_view s, char quote, bool asciiOnly) {
  std::string out;
  out += quote;
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    // An invalid UTF-8 byte (the error rune with size 1, from a byte of 0x80 or more) is written
    // as \x of that byte, so 0xff gives \xff. A correctly encoded U+FFFD is three bytes long, so
    // it goes through appendEscapedRune instead.
    if (d.size == 1 && d.rune == kRuneError && static_cast<unsigned char>(s[0]) >= 0x80) {
      unsigned char c = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      appendEscapedRune(out, d.rune, quote, asciiOnly);
    }
    s.remove_prefix(d.size);
  }
  out += quote;
  return out;
}

// Quotes one rune for %q on integers; invalid code points are normalised first, so 0xD800 prints
// as the quoted replacement rune.
std::string quoteRune(char32_t r, bool asciiOnly) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    r = kRuneError;
  }
  std::string out = "'";
  appendEscapedRune(out, r, '\'', asciiOnly);
  out += '\'';
  return out;
}

// Decides whether %#q may print a raw backquoted string. Multi-byte runes pass except the BOM
// U+FEFF; an invalid byte, a control character other than tab, a backquote or DEL rule it out.
bool canBackquote(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    s.remove_prefix(d.size);
    if (d.size > 1) {
      if (d.rune == 0xFEFF) {
        return false;
      }
      continue;
    }
    // Only single-byte results reach here, so the error rune means an invalid byte.
    if (d.rune == kRuneError) {
      return false;
    }
    if ((d.rune < U' ' && d.rune != U'\t') || d.rune == U'`' || d.rune == 0x7f) {
      return false;
    }
  }
  return true;
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    // Counts runes for width padding; each invalid byte counts as one, and max(1, ...) keeps the
    // loop moving.
    s.remove_prefix(std::max<std::size_t>(1, DecodeRune(s).size));
    ++n;
  }
  return n;
}

// Decimal digits of a float: d holds the significant digits (no trailing zeros, empty for
// zero), dp the position of the decimal point relative to them.
struct Decimal {
  std::string d;
  // The value is 0.d × 10^dp: 123.45 gives d "12345" and dp 3, and 0.05 gives d "5" and dp -1.
  int dp = 0;
};

// Gets digits from std::to_chars in scientific form, without the sign. sigDigits < 0 asks for the
// shortest text that round-trips, at float precision when bitSize is 32, so 0.1f gives "1".
// Otherwise it asks for sigDigits significant digits, correctly rounded.
Decimal digitsOf(double v, int bitSize, int sigDigits) {
  char buf[64];
  std::to_chars_result res;
  v = std::fabs(v);
  if (sigDigits < 0) {
    res = bitSize == 32 ? std::to_chars(
              buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                        : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  } else {
    res = std::to_chars(
        buf, buf + sizeof buf, v, std::chars_format::scientific, std::max(sigDigits - 1, 0));
  }
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  Decimal out;
  // The point is removed from the mantissa before 'e': "1.2345e+02" gives d "12345" and exponent
  // 2.
  std::size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') {
      out.d += c;
    }
  }
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (!out.d.empty() && out.d.back() == '0') {
    out.d.pop_back();
  }
  // The first digit sits before the point, so dp is the exponent plus one: exponent 2 gives dp 3.
  // Zero leaves d empty once its "0" is stripped, and dp stays 0.
  out.dp = out.d.empty() ? 0 : exp + 1;
  return out;
}

// Lays out %e with prec digits after the point, padding with zeros when d is shorter. Digits are
// copied as given, so rounding must already be done. Example: d "125", dp 3, prec 4 gives
// "1.2500e+02".
std::string fmtE(bool neg, const Decimal& d, int prec, char fmtc) {
  std::string out;
  if (neg) {
    out += '-';
  }
  int nd = static_cast<int>(d.d.size());
  out += nd != 0 ? d.d[0] : '0';
  if (prec > 0) {
    out += '.';
    int i = 1;
    int m = std::min(nd, prec + 1);
    if (i < m) {
      out.append(d.d, 1, static_cast<std::size_t>(m - 1));
      i = m;
    }
    for (; i <= prec; ++i) {
      out += '0';
    }
  }
  out += fmtc;
  // The exponent has at least two digits: 2 becomes "+02" and -10 becomes "-10".
  int exp = nd == 0 ? 0 : d.dp - 1;
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) {
    out += '0';
  }
  out += std::to_string(exp);
  return out;
}

// Lays out %f. The integer part is the digits before dp, filled with zeros up to dp (d "12" with
// dp 4 gives "1200"), or "0" when dp ≤ 0. Then prec fraction digits follow, zero wherever no
// stored digit exists: d "5", dp -1, prec 3 reads positions -1, 0, 1 and gives "0.050".
std::string fmtF(bool neg, const Decimal& d, int prec) {
  std::string out;
  if (neg) {
    out += '-';
  }
  int nd = static_cast<int>(d.d.size());
  if (d.dp > 0) {
    int m = std::min(nd, d.dp);
    out.append(d.d, 0, static_cast<std::size_t>(m));
    for (; m < d.dp; ++m) {
      out += '0';
    }
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      int j = d.dp + i - 1;
      out += (j >= 0 && j < nd) ? d.d[static_cast<std::size_t>(j)] : '0';
    }
  }
  return out;
}

// %b (decimal mantissa and binary exponent) and %x/%X (hexadecimal mantissa and binary
// exponent) work on the bits of the float, as Go's strconv does.
std::string binaryFloat(double v, char fmtc, int prec, int bitSize) {
  // The defaults describe the float64 layout; bitSize 32 reads the bits of the value converted to
  // float, with float32 widths.
  std::uint64_t bits = 0;
  int mantbits = 52;
  int expbits = 11;
  int bias = -1023;
  if (bitSize == 32) {
    float f32 = static_cast<float>(v);
    std::uint32_t b32 = 0;
    std::memcpy(&b32, &f32, sizeof b32);
    bits = b32;
    mantbits = 23;
    expbits = 8;
    bias = -127;
  } else {
    std::memcpy(&bits, &v, sizeof bits);
  }
  // The sign is the bit above the exponent and mantissa fields.
  bool neg = (bits >> (expbits + mantbits)) != 0;
  int exp = static_cast<int>(bits >> mantbits) & ((1 << expbits) - 1);
  std::uint64_t mant = bits & ((std::uint64_t(1) << mantbits) - 1);
  // Denormals have an exponent field of 0 and are treated as exponent 1 without the implicit bit;
  // normal numbers get the implicit leading 1 at bit mantbits.
  if (exp == 0) {
    ++exp;
  } else {
    mant |= std::uint64_t(1) << mantbits;
  }
  exp += bias;
  std::string out = neg ? "-" : "";
  // %b prints the integer mantissa and a power of two: 1.0 as float64 has mant 2^52 and exp 0,
  // giving "4503599627370496p-52".
  if (fmtc == 'b') {
    out += std::to_string(mant);
    out += 'p';
    int e = exp - mantbits;
    if (e >= 0) {
      out += '+';
    }
    out += std::to_string(e);
    return out;
  }
  // Zero prints as 0x0p+00.
  if (mant == 0) {
    exp = 0;
  }
  // Moves the leading 1 to bit 60, leaving whole four-bit nibbles below it for hex digits.
  // Denormals need extra shifts, each lowering exp by one.
  mant <<= 60 - mantbits;
  while (mant != 0 && (mant & (std::uint64_t(1) << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  // Rounds to prec hex digits, half to even. extra holds the dropped bits scaled so that one half
  // is bit 59. ORing in the kept low bit makes an exact tie round up only when that bit is odd. At
  // 15 or more digits all 60 bits are kept, so no rounding happens.
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec * 4);
    std::uint64_t extra = (mant << shift) & ((std::uint64_t(1) << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (std::uint64_t(1) << 59)) {
      ++mant;
    }
    mant <<= 60 - shift;
    // A carry into bit 61 is renormalised: 0x1.f (1.9375) at precision 0 rounds to 2 and becomes
    // 0x1p+01.
    if ((mant & (std::uint64_t(1) << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  std::string_view hex = fmtc == 'X' ? kUpperDigits : kLowerDigits;
  out += '0';
  out += fmtc;
  // The leading digit is bit 60: 1, or 0 for zero.
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;
  // In shortest form, nibbles are printed until none are left, so 1.5 gives "0x1.8p+00"; a fixed
  // precision prints exactly prec nibbles, zeros included.
  if (prec < 0 && mant != 0) {
    out += '.';
    while (mant != 0) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  out += fmtc == 'X' ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) {
    out += '0';
  }
  out += std::to_string(exp);
  return out;
}

} // namespace

// Double-quoted Go string literal; asciiOnly also escapes every non-ASCII rune.
std::string QuoteGo(std::string_view s, bool asciiOnly) {
  return quoteWith(s, '"', asciiOnly);
}

std::string FormatFloat(double v, char fmtc, int prec, int bitSize) {
  if (std::isnan(v)) {
    return "NaN";
  }
  if (std::isinf(v)) {
    return v > 0 ? "+Inf" : "-Inf";
  }
  // signbit keeps the minus sign of negative zero, so -0.0 with 'g' prints "-0".
  bool neg = std::signbit(v);
  // For 32-bit output the value is rounded to float first, so the digits match float precision.
  if (bitSize == 32) {
    v = static_cast<float>(v);
  }
  if (fmtc == 'b' || fmtc == 'x' || fmtc == 'X') {
    return binaryFloat(v, fmtc, prec, bitSize);
  }
  bool shortest = prec < 0;
  // %f with an explicit precision goes straight to to_chars fixed, which does the rounding.
  if (fmtc == 'f' && !shortest) {
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, prec);
    std::string out = neg ? "-" : "";
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
    return out;
  }
  Decimal d;
  // In shortest form the precision is chosen so that every round-trip digit shows. For 123.45 (nd
  // 5, dp 3), %e gets prec 4 ("1.2345e+02") and %f gets prec 2 ("123.45").
  if (shortest) {
    d = digitsOf(v, bitSize, -1);
    int nd = static_cast<int>(d.d.size());
    switch (fmtc) {
    case 'e':
    case 'E':
      prec = std::max(nd - 1, 0);
      break;
    case 'f':
      prec = std::max(nd - d.dp, 0);
      break;
    default:
      prec = nd;
      break;
    }
  } else if (fmtc == 'e' || fmtc == 'E') {
    // %e needs prec+1 significant digits, one of them before the point.
    d = digitsOf(v, bitSize, prec + 1);
  } else {
    // %g precision counts significant digits, and 0 is treated as 1.
    if (prec == 0) {
      prec = 1;
    }
    d = digitsOf(v, bitSize, prec);
  }
  switch (fmtc) {
  case 'e':
  case 'E':
    return fmtE(neg, d, prec, fmtc);
  case 'f':
    return fmtF(neg, d, prec);
  default:
    break;
  }
  // %g and %G
  int nd = static_cast<int>(d.d.size());
  int eprec = prec;
  // eprec is capped at nd only when the digits already reach the decimal point. %.3g of 12000
  // keeps eprec 3 and has exp 4 ≥ 3, so it takes the exponent form "1.2e+04".
  if (eprec > nd && nd >= d.dp) {
    eprec = nd;
  }
  if (shortest) {
    // Shortest %g switches to exponent form from 1e+06 up and below 1e-04: 123456 stays fixed,
    // 0.00001 gives "1e-05".
    eprec = 6;
  }
  int exp = d.dp - 1;
  if (exp < -4 || exp >= eprec) {
    // Exponent form shows at most nd significant digits, so no trailing zeros are added; that is
    // prec-1 digits after the point.
    if (prec > nd) {
      prec = nd;
    }
    return fmtE(neg, d, prec - 1, fmtc == 'g' ? 'e' : 'E');
  }
  // Fixed form: 0.0001 in shortest form has d "1" and dp -3, so prec becomes 1 and the fraction
  // gets 1-(-3) = 4 digits: "0.0001".
  if (prec > d.dp) {
    prec = nd;
  }
  return fmtF(neg, d, std::max(prec - d.dp, 0));
}

namespace {

// Flags of the directive being printed. Sprintf moves # and + into sharpV and plusV for the verb
// v, so sharp and plus keep their numeric meaning only for other verbs.
struct Flags {
  bool widPresent = false;
  bool precPresent = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plusV = false;
  bool sharpV = false;
  int wid = 0;
  int prec = 0;
};

// Collects output in buf, using f for the current directive. arg_ and value_ record the operand
// for badVerb, and erroring_ turns off String/GoSyntax handling while a bad-verb report is
// written.
class Printer {
public:
  std::string buf;
  Flags f;

  void printArg(const Value& arg, char32_t verb);
  void printValue(const Value& v, char32_t verb, int depth, bool derefPointer = false);

private:
  // The operand being printed, for badVerb (null: print from value_).
  const Value* arg_ = nullptr;
  // Set by printValue to the value being printed; badVerb reads it when arg_ is null.
  Value value_;
  bool erroring_ = false;

  void writePadding(int n);
  void pad(std::string_view s);

  void padString(std::string_view s) { pad(s); }

  void fmtBoolean(bool v) { padString(v ? "true" : "false"); }

  void fmtInteger(std::uint64_t u, int base, bool isSigned, char32_t verb, std::string_view digits);
  void fmt0x64(std::uint64_t v, bool leading0x);
  void fmtUnicode(std::uint64_t u);
  void fmtC(std::uint64_t c);
  void fmtQc(std::uint64_t c);
  void fmtFloatRaw(double v, int size, char32_t verb, int prec);
  void fmtS(std::string_view s);
  void fmtSbx(std::string_view s, std::string_view digits);
  void fmtQ(std::string_view s);
  std::string_view truncate(std::string_view s);

  void badVerb(char32_t verb);
  void fmtBool(bool v, char32_t verb);
  void fmtIntegerVerb(std::uint64_t v, bool isSigned, char32_t verb);
  void fmtFloat(double v, int size, char32_t verb);
  void fmtComplex(std::complex<double> v, char32_t verb);
  void fmtString(std::string_view v, char32_t verb);
  void fmtBytes(std::string_view v, char32_t verb, std::string_view typeString, bool isNil);
  void fmtPointer(const Value& v, char32_t verb);
  bool handleMethods(const Value& v, char32_t verb);
  void printStruct(const Value& v, const RecordPtr& r, char32_t verb, int depth);
};

void Printer::writePadding(int n) {
  if (n <= 0) {
    return;
  }
  // The zero flag chooses '0' as the fill. Callers that already built zeros into their digits
  // clear f.zero around pad.
  buf.append(static_cast<std::size_t>(n), f.zero ? '0' : ' ');
}

void Printer::pad(std::string_view s) {
  if (!f.widPresent || f.wid == 0) {
    buf += s;
    return;
  }
  // Width is measured in runes, not bytes: %3s of "é" adds two spaces. The minus flag moves the
  // padding to the right.
  int width = f.wid - static_cast<int>(runeCount(s));
  if (!f.minus) {
    writePadding(width);
    buf += s;
  } else {
    buf += s;
    writePadding(width);
  }
}

// Builds digits least significant first and reverses at the end, so prefixes and the sign are
// appended reversed: "x0" ends up as "0x".
void Printer::fmtInteger(
    std::uint64_t u, int base, bool isSigned, char32_t verb, std::string_view digits) {
  bool negative = isSigned && static_cast<std::int64_t>(u) < 0;
  if (negative) {
    // Negation in uint64 also covers the minimum int64, whose magnitude fits.
    u = -u;
  }
  int prec = 0;
  if (f.precPresent) {
    prec = f.prec;
    // Zero with explicit precision 0 prints no digits, only the width in spaces: %5.0d of 0 gives
    // five spaces.
    if (prec == 0 && u == 0) {
      bool oldZero = f.zero;
      f.zero = false;
      writePadding(f.wid);
      f.zero = oldZero;
      return;
    }
  } else if (f.zero && f.widPresent) {
    prec = f.wid;
    if (negative || f.plus || f.space) {
      --prec;
    }
  }
  std::string s;
  do {
    s += digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u != 0);
  while (static_cast<int>(s.size()) < prec) {
    s += '0';
  }
  // The # flag adds 0b or 0x, or a leading 0 for octal unless the top digit is already 0; %O
  // always gets "0o".
  if (f.sharp) {
    switch (base) {
    case 2:
      s += "b0";
      break;
    case 8:
      if (s.back() != '0') {
        s += '0';
      }
      break;
    case 16:
      s += digits[16];
      s += '0';
      break;
    default:
      break;
    }
  }
  if (verb == 'O') {
    s += "o0";
  }
  if (negative) {
    s += '-';
  } else if (f.plus) {
    s += '+';
  } else if (f.space) {
    s += ' ';
  }
  std::reverse(s.begin(), s.end());
  // Zero fill already went into the digits as precision, so pad must fill with spaces.
  bool oldZero = f.zero;
  f.zero = false;
  pad(s);
  f.zero = oldZero;
}

// Hex output used by %#v and %p; leading0x sets the 0x prefix through the sharp flag, which is put
// back afterwards.
void Printer::fmt0x64(std::uint64_t v, bool leading0x) {
  bool sharp = f.sharp;
  f.sharp = leading0x;
  fmtInteger(v, 16, false, 'v', kLowerDigits);
  f.sharp = sharp;
}

void Printer::fmtUnicode(std::uint64_t u) {
  // %U prints at least four uppercase hex digits, more when the precision asks. %#U adds the
  // printable character in quotes: 0x41 gives "U+0041 'A'".
  std::string s = fmt::format("U+{:04X}", u);
  if (f.precPresent && f.prec > 4) {
    s = fmt::format("U+{:0{}X}", u, f.prec);
  }
  if (f.sharp && u <= 0x10FFFF && GoIsPrint(static_cast<char32_t>(u))) {
    s += " '";
    AppendRune(s, static_cast<char32_t>(u));
    s += "'";
  }
  bool oldZero = f.zero;
  f.zero = false;
  pad(s);
  f.zero = oldZero;
}

void Printer::fmtC(std::uint64_t c) {
  // Values above U+10FFFF print as the replacement rune.
  char32_t r = c > 0x10FFFF ? kRuneError : static_cast<char32_t>(c);
  std::string s;
  AppendRune(s, r);
  pad(s);
}

void Printer::fmtQc(std::uint64_t c) {
  char32_t r = c > 0x10FFFF ? kRuneError : static_cast<char32_t>(c);
  // %q on an integer prints a quoted rune; the + flag limits it to ASCII escapes.
  pad(quoteRune(r, f.plus));
}

void Printer::fmtFloatRaw(double v, int size, char32_t verb, int prec) {
  if (f.precPresent) {
    prec = f.prec;
  }
  // A '+' is forced onto unsigned output so that num[0] is always the sign and num[1] the first
  // character; it is dropped at the end unless the + flag asked for it.
  std::string num = FormatFloat(v, static_cast<char>(verb), prec, size);
  if (num[0] == '-' || num[0] == '+') {
    // keep the sign
  } else {
    num.insert(num.begin(), '+');
  }
  // The space flag puts a space where a plus sign would go.
  if (f.space && num[0] == '+' && !f.plus) {
    num[0] = ' ';
  }
  // Infinities and NaN are never zero-padded; NaN loses its sign unless + or space was given.
  if (num[1] == 'I' || num[1] == 'N') {
    bool oldZero = f.zero;
    f.zero = false;
    if (num[1] == 'N' && !f.space && !f.plus) {
      num.erase(0, 1);
    }
    pad(num);
    f.zero = oldZero;
    return;
  }
  // The # flag keeps the decimal point and trailing zeros. For g, G, v and x, digits is the count
  // of significant digits to reach (6 when shortest), counted down over those already present. Any
  // exponent tail is cut off and put back after the padding. %#g of 1.0 goes from "+1" to "+1."
  // plus five zeros, giving "1.00000".
  if (f.sharp && verb != 'b') {
    int digits = 0;
    switch (verb) {
    case 'v':
    case 'g':
    case 'G':
    case 'x':
      digits = prec;
      if (digits == -1) {
        digits = 6;
      }
      break;
    default:
      break;
    }
    std::string tail;
    bool hasDecimalPoint = false;
    bool sawNonzeroDigit = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        hasDecimalPoint = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') {
          sawNonzeroDigit = true;
        }
        if (sawNonzeroDigit) {
          --digits;
        }
      }
    }
    if (!hasDecimalPoint) {
      // A bare "0" counts its zero as a significant digit.
      if (num.size() == 2 && num[1] == '0') {
        --digits;
      }
      num += '.';
    }
    while (digits > 0) {
      num += '0';
      --digits;
    }
    num += tail;
  }
  // With a sign to show, zero fill goes between the sign and the digits: %+08.2f of 3.14159 gives
  // "+0003.14".
  if (f.plus || num[0] != '+') {
    if (f.zero && f.widPresent && f.wid > static_cast<int>(num.size())) {
      buf += num[0];
      writePadding(f.wid - static_cast<int>(num.size()));
      buf.append(num, 1);
      return;
    }
    pad(num);
    return;
  }
  // Otherwise the forced '+' is dropped before padding.
  pad(std::string_view(num).substr(1));
}

// Precision is the most runes a string may keep: %.2s of "héllo" gives "hé".
std::string_view Printer::truncate(std::string_view s) {
  if (f.precPresent) {
    std::size_t i = 0;
    int n = f.prec;
    while (i < s.size()) {
      --n;
      if (n < 0) {
        return s.substr(0, i);
      }
      i += std::max<std::size_t>(1, DecodeRune(s.substr(i)).size);
    }
  }
  return s;
}

void Printer::fmtS(std::string_view s) {
  padString(truncate(s));
}

// Hex dump of bytes; the precision limits bytes, not runes. The total width is worked out first so
// padding can be written before the digits. %# x of "ab" has width 2×2, doubled for # to 8, plus 1
// separator: 9, matching "0x61 0x62".
void Printer::fmtSbx(std::string_view s, std::string_view digits) {
  int length = static_cast<int>(s.size());
  if (f.precPresent && f.prec < length) {
    length = f.prec;
  }
  int width = 2 * length;
  if (width > 0) {
    if (f.space) {
      if (f.sharp) {
        width *= 2;
      }
      width += length - 1;
    } else if (f.sharp) {
      width += 2;
    }
  } else {
    // Empty input writes only the width padding.
    if (f.widPresent) {
      writePadding(f.wid);
    }
    return;
  }
  if (f.widPresent && f.wid > width && !f.minus) {
    writePadding(f.wid - width);
  }
  if (f.sharp) {
    buf += '0';
    buf += digits[16];
  }
  for (int i = 0; i < length; ++i) {
    if (f.space && i > 0) {
      buf += ' ';
      if (f.sharp) {
        buf += '0';
        buf += digits[16];
      }
    }
    unsigned char c = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    buf += digits[c >> 4];
    buf += digits[c & 0xf];
  }
  if (f.widPresent && f.wid > width && f.minus) {
    writePadding(f.wid - width);
  }
}

void Printer::fmtQ(std::string_view s) {
  s = truncate(s);
  // %#q uses backquotes when canBackquote allows; otherwise the string is double-quoted with
  // escapes, ASCII-only under +.
  if (f.sharp && canBackquote(s)) {
    padString("`" + std::string(s) + "`");
    return;
  }
  pad(quoteWith(s, '"', f.plus));
}

// Writes "%!VERB(TYPE=VALUE)", or "%!VERB(<nil>)" when there is no operand. The value is printed
// with %v under the current flags. erroring_ keeps String methods out of the report.
void Printer::badVerb(char32_t verb) {
  erroring_ = true;
  buf += "%!";
  AppendRune(buf, verb);
  buf += '(';
  if (arg_ != nullptr && !(arg_->GetKind() == Kind::Interface && arg_->IsNil())) {
    Value a = *arg_;
    buf += TypeString(a);
    buf += '=';
    printArg(a, 'v');
  } else if (value_.IsValid() && arg_ == nullptr) {
    Value v = value_;
    buf += v.GetType()->name;
    buf += '=';
    printValue(v, 'v', 0);
  } else {
    buf += "<nil>";
  }
  buf += ')';
  erroring_ = false;
}

void Printer::fmtBool(bool v, char32_t verb) {
  if (verb == 't' || verb == 'v') {
    fmtBoolean(v);
  } else {
    badVerb(verb);
  }
}

// %#v prints unsigned integers as 0x hex and signed ones in decimal.
void Printer::fmtIntegerVerb(std::uint64_t v, bool isSigned, char32_t verb) {
  switch (verb) {
  case 'v':
    if (f.sharpV && !isSigned) {
      fmt0x64(v, true);
    } else {
      fmtInteger(v, 10, isSigned, verb, kLowerDigits);
    }
    break;
  case 'd':
    fmtInteger(v, 10, isSigned, verb, kLowerDigits);
    break;
  case 'b':
    fmtInteger(v, 2, isSigned, verb, kLowerDigits);
    break;
  case 'o':
  case 'O':
    fmtInteger(v, 8, isSigned, verb, kLowerDigits);
    break;
  case 'x':
    fmtInteger(v, 16, isSigned, verb, kLowerDigits);
    break;
  case 'X':
    fmtInteger(v, 16, isSigned, verb, kUpperDigits);
    break;
  case 'c':
    fmtC(v);
    break;
  case 'q':
    fmtQc(v);
    break;
  case 'U':
    fmtUnicode(v);
    break;
  default:
    badVerb(verb);
  }
}

// %v is shortest %g; b, x, X, g and G default to shortest; f, e and E default to precision 6; %F
// is %f.
void Printer::fmtFloat(double v, int size, char32_t verb) {
  switch (verb) {
  case 'v':
    fmtFloatRaw(v, size, 'g', -1);
    break;
  case 'b':
  case 'x':
  case 'X':
  case 'g':
  case 'G':
    fmtFloatRaw(v, size, verb, -1);
    break;
  case 'f':
  case 'e':
  case 'E':
    fmtFloatRaw(v, size, verb, 6);
    break;
  case 'F':
    fmtFloatRaw(v, size, 'f', 6);
    break;
  default:
    badVerb(verb);
  }
}

// Prints the real and imaginary parts inside parentheses, with + forced on the imaginary part so
// its sign always shows: (1+2i). Width and precision apply to each part.
void Printer::fmtComplex(std::complex<double> v, char32_t verb) {
  switch (verb) {
  case 'v':
  case 'b':
  case 'x':
  case 'X':
  case 'g':
  case 'G':
  case 'f':
  case 'F':
  case 'e':
  case 'E': {
    bool oldPlus = f.plus;
    buf += '(';
    fmtFloat(v.real(), 64, verb);
    f.plus = true;
    fmtFloat(v.imag(), 64, verb);
    buf += "i)";
    f.plus = oldPlus;
    break;
  }
  default:
    badVerb(verb);
  }
}

// %#v quotes a string like %q.
void Printer::fmtString(std::string_view v, char32_t verb) {
  switch (verb) {
  case 'v':
    if (f.sharpV) {
      fmtQ(v);
    } else {
      fmtS(v);
    }
    break;
  case 's':
    fmtS(v);
    break;
  case 'x':
    fmtSbx(v, kLowerDigits);
    break;
  case 'X':
    fmtSbx(v, kUpperDigits);
    break;
  case 'q':
    fmtQ(v);
    break;
  default:
    badVerb(verb);
  }
}

// %v and %d list the bytes in decimal, e.g. "[104 105]"; %#v writes typeString{0x68, 0x69}, or
// typeString(nil) when isNil; s, x, X and q treat the bytes as a string.
void Printer::fmtBytes(std::string_view v, char32_t verb, std::string_view typeString, bool isNil) {
  switch (verb) {
  case 'v':
  case 'd':
    if (f.sharpV) {
      buf += typeString;
      if (isNil) {
        buf += "(nil)";
        return;
      }
      buf += '{';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) {
          buf += ", ";
        }
        fmt0x64(static_cast<unsigned char>(v[i]), true);
      }
      buf += '}';
    } else {
      buf += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) {
          buf += ' ';
        }
        fmtInteger(static_cast<unsigned char>(v[i]), 10, false, verb, kLowerDigits);
      }
      buf += ']';
    }
    break;
  case 's':
    fmtS(v);
    break;
  case 'x':
    fmtSbx(v, kLowerDigits);
    break;
  case 'X':
    fmtSbx(v, kUpperDigits);
    break;
  case 'q':
    fmtQ(v);
    break;
  default: {
    // Other verbs print the bytes one by one as numbers.
    std::vector<Value> items;
    for (unsigned char c : v) {
      items.push_back(Value::Uint(c, Uint8Type()));
    }
    printValue(Value::List(std::move(items), BytesType()), verb, 0);
  }
  }
}

// Identity used as the pointer text: the record or function object, the map's entry container or
// the slice's data; 0 for anything else.
std::uintptr_t addressOf(const Value& v) {
  if (const RecordPtr& r = v.AsRecord()) {
    return reinterpret_cast<std::uintptr_t>(r.get());
  }
  if (const FuncPtr& fn = v.AsFunc()) {
    return reinterpret_cast<std::uintptr_t>(fn.get());
  }
  if (v.GetKind() == Kind::Map) {
    return reinterpret_cast<std::uintptr_t>(&v.Entries());
  }
  if (v.GetKind() == Kind::Slice) {
    return v.IsBytes() ? reinterpret_cast<std::uintptr_t>(v.AsString().data())
                       : reinterpret_cast<std::uintptr_t>(v.Items().data());
  }
  return 0;
}

// Only func, map, pointer and slice kinds have an address, and nil prints as 0. %v shows "<nil>"
// for 0 and otherwise 0x hex; %#v shows "(TYPE)(0x...)" or "(TYPE)(nil)"; integer verbs print the
// address as a number.
void Printer::fmtPointer(const Value& v, char32_t verb) {
  std::uintptr_t u = 0;
  switch (v.GetKind()) {
  case Kind::Func:
  case Kind::Map:
  case Kind::Pointer:
  case Kind::Slice:
    u = v.IsNil() ? 0 : addressOf(v);
    break;
  default:
    badVerb(verb);
    return;
  }
  switch (verb) {
  case 'v':
    if (f.sharpV) {
      buf += '(';
      buf += v.GetType()->name;
      buf += ")(";
      if (u == 0) {
        buf += "nil";
      } else {
        fmt0x64(u, true);
      }
      buf += ')';
    } else if (u == 0) {
      padString("<nil>");
    } else {
      fmt0x64(u, !f.sharp);
    }
    break;
  case 'p':
    fmt0x64(u, !f.sharp);
    break;
  case 'b':
  case 'o':
  case 'd':
  case 'x':
  case 'X':
    fmtIntegerVerb(u, false, verb);
    break;
  default:
    badVerb(verb);
  }
}

bool Printer::handleMethods(const Value& v, char32_t verb) {
  // Skipped while a bad verb is being reported, so the report shows the raw value.
  if (erroring_) {
    return false;
  }
  // %#v uses a record's GoSyntax text when it has one; otherwise it falls back to plain printing,
  // and String methods are ignored.
  if (f.sharpV) {
    if (const RecordPtr& r = v.AsRecord()) {
      if (auto g = r->GoSyntax()) {
        buf += *g;
        return true;
      }
    }
    return false;
  }
  switch (verb) {
  case 'v':
  case 's':
  case 'x':
  case 'X':
  case 'q':
    // For string verbs, a non-nil value with a String method is printed as its text with the same
    // verb and flags.
    if (v.HasStringer() && !v.IsNil()) {
      fmtString(v.StringerText(), verb);
      return true;
    }
    break;
  default:
    break;
  }
  return false;
}

// The order of checks matters. A nil or invalid operand prints "<nil>" for %v and %T and a
// bad-verb report otherwise; then come %T, %p, the predeclared []byte, methods, and finally kind
// dispatch.
void Printer::printArg(const Value& arg, char32_t verb) {
  arg_ = &arg;
  value_ = Value();
  if (!arg.IsValid() || (arg.GetKind() == Kind::Interface && arg.IsNil())) {
    if (verb == 'T' || verb == 'v') {
      padString("<nil>");
    } else {
      arg_ = nullptr;
      badVerb(verb);
    }
    return;
  }
  if (verb == 'T') {
    fmtS(TypeString(arg));
    return;
  }
  if (verb == 'p') {
    fmtPointer(arg, 'p');
    return;
  }
  // The predeclared []byte prints its name as written, not as its reflect text ([]uint8).
  if (arg.IsBytes() && SameType(arg.GetType(), BytesType())) {
    fmtBytes(arg.AsString(), verb, "[]byte", false);
    return;
  }
  if (handleMethods(arg, verb)) {
    return;
  }
  printValue(arg, verb, 0);
}

// %v gives {a b}, %+v gives {Name:a Age:b}, and %#v gives TYPE{Name:a, Age:b}, using the element
// type's name for a pointer. Fields are printed at depth+1, so their methods are honoured.
void Printer::printStruct(const Value& v, const RecordPtr& r, char32_t verb, int depth) {
  if (f.sharpV) {
    TypePtr t = v.GetType();
    if (t->kind == Kind::Pointer && t->elem) {
      t = t->elem;
    }
    buf += t->name;
  }
  buf += '{';
  auto fields = r->Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      buf += f.sharpV ? ", " : " ";
    }
    if (f.plusV || f.sharpV) {
      buf += fields[i].first;
      buf += ':';
    }
    printValue(fields[i].second, verb, depth + 1);
  }
  buf += '}';
}

void Printer::printValue(const Value& v, char32_t verb, int depth, bool derefPointer) {
  // Nested values get their String/GoSyntax check here; at depth 0, printArg has already done it.
  if (depth > 0 && v.IsValid()) {
    arg_ = &v;
    if (handleMethods(v, verb)) {
      return;
    }
  }
  arg_ = nullptr;
  value_ = v;
  Kind k = v.GetKind();
  if (IsSignedKind(k)) {
    fmtIntegerVerb(static_cast<std::uint64_t>(v.AsInt()), true, verb);
    return;
  }
  if (IsUnsignedKind(k)) {
    fmtIntegerVerb(v.AsUint(), false, verb);
    return;
  }
  switch (k) {
  // An invalid value prints "<invalid reflect.Value>" at the top level and "<nil>" for %v when
  // nested.
  case Kind::Invalid:
    if (depth == 0) {
      fmtS("<invalid reflect.Value>");
    } else if (verb == 'v') {
      fmtS("<nil>");
    } else {
      badVerb(verb);
    }
    return;
  case Kind::Bool:
    fmtBool(v.AsBool(), verb);
    return;
  case Kind::Float32:
    fmtFloat(v.AsFloat(), 32, verb);
    return;
  case Kind::Float64:
    fmtFloat(v.AsFloat(), 64, verb);
    return;
  case Kind::Complex128:
    fmtComplex(v.AsComplex(), verb);
    return;
  case Kind::String:
    fmtString(v.AsString(), verb);
    return;
  case Kind::Map: {
    if (f.sharpV) {
      buf += v.GetType()->name;
      if (v.IsNil()) {
        buf += "(nil)";
        return;
      }
      buf += '{';
    } else {
      buf += "map[";
    }
    bool first = true;
    // Entries print in the order Entries yields them.
    for (const auto& [key, val] : v.Entries()) {
      if (!first) {
        buf += f.sharpV ? ", " : " ";
      }
      first = false;
      printValue(key, verb, depth + 1);
      buf += ':';
      printValue(val, verb, depth + 1);
    }
    buf += f.sharpV ? '}' : ']';
    return;
  }
  case Kind::Struct:
    if (const RecordPtr& r = v.AsRecord()) {
      printStruct(v, r, verb, depth);
    } else {
      buf += "{}";
    }
    return;
  case Kind::Interface:
    // Only a nil interface reaches here: others hold their dynamic value directly.
    if (f.sharpV) {
      buf += v.GetType()->name;
      buf += "(nil)";
    } else {
      buf += "<nil>";
    }
    return;
  case Kind::Array:
  case Kind::Slice: {
    if (v.IsBytes() && (verb == 's' || verb == 'q' || verb == 'x' || verb == 'X')) {
      fmtBytes(v.AsString(), verb, v.GetType()->name, false);
      return;
    }
    if (v.IsBytes()) {
      fmtBytes(v.AsString(), verb, v.GetType()->name, false);
      return;
    }
    // Non-byte lists: %#v gives TYPE{a, b}, or TYPE(nil) for a nil slice; other verbs give [a b].
    if (f.sharpV) {
      buf += v.GetType()->name;
      if (k == Kind::Slice && v.IsNil()) {
        buf += "(nil)";
        return;
      }
      buf += '{';
      const auto& items = v.Items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
          buf += ", ";
        }
        printValue(items[i], verb, depth + 1);
      }
      buf += '}';
    } else {
      buf += '[';
      const auto& items = v.Items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
          buf += ' ';
        }
        printValue(items[i], verb, depth + 1);
      }
      buf += ']';
    }
    return;
  }
  case Kind::Pointer:
    // A top-level non-nil pointer to a record prints as &{...}, or without the & when derefPointer
    // is set. Nested pointers and pointers to other things print as addresses.
    if (depth == 0 && !v.IsNil()) {
      if (const RecordPtr& r = v.AsRecord()) {
        if (!derefPointer) {
          buf += '&';
        }
        printStruct(v, r, verb, depth + 1);
        return;
      }
    }
    fmtPointer(v, verb);
    return;
  case Kind::Func:
    fmtPointer(v, verb);
    return;
  default:
    buf += "?";
    return;
  }
}

// Argument index "[n]" parsing as Go's fmt does it.
int parseNum(
    std::string_view s, std::size_t start, std::size_t end, bool& isNum, std::size_t& newi) {
  // Reads decimal digits from start up to end; isNum is set when at least one digit is read. A
  // number past 1000000 returns 0, not a number, with newi moved to end, which uses up the rest of
  // the range.
  isNum = false;
  int num = 0;
  if (start >= end) {
    newi = end;
    return 0;
  }
  for (newi = start; newi < end && s[newi] >= '0' && s[newi] <= '9'; ++newi) {
    if (num > 1000000) {
      isNum = false;
      newi = end;
      return 0;
    }
    num = num * 10 + (s[newi] - '0');
    isNum = true;
  }
  return num;
}

} // namespace

std::string TypeString(const Value& v) {
  // Type name for %T and for reports; a nil interface or invalid value gives "<nil>".
  if (!v.IsValid() || (v.GetKind() == Kind::Interface && v.IsNil())) {
    return "<nil>";
  }
  return v.GetType()->name;
}

// A space goes between two operands only when neither is a string: (1, 2, "a", 3) gives "1 2a3".
std::string Sprint(std::span<const Value> args) {
  Printer p;
  bool prevString = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Value& a = args[i];
    bool isString = a.IsValid() && a.GetKind() == Kind::String;
    if (i > 0 && !isString && !prevString) {
      p.buf += ' ';
    }
    p.f = Flags();
    p.printArg(a, 'v');
    prevString = isString;
  }
  return std::move(p.buf);
}

// Spaces between all operands, then a newline.
std::string Sprintln(std::span<const Value> args) {
  Printer p;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) {
      p.buf += ' ';
    }
    p.f = Flags();
    p.printArg(args[i], 'v');
  }
  p.buf += '\n';
  return std::move(p.buf);
}

// Prints the value of a template action: an invalid value gives "<no value>", and a non-nil
// pointer without a String method prints dereferenced, with no &.
std::string SprintAction(const Value& v) {
  if (!v.IsValid()) {
    return "<no value>";
  }
  Printer p;
  if (v.GetKind() == Kind::Pointer && !v.IsNil() && !v.HasStringer()) {
    p.printValue(v, 'v', 0, true);
    return std::move(p.buf);
  }
  p.printArg(v, 'v');
  return std::move(p.buf);
}

std::string Sprintf(std::string_view format, std::span<const Value> a) {
  Printer p;
  std::size_t end = format.size();
  std::size_t argNum = 0;
  bool afterIndex = false;
  bool reordered = false;
  bool goodArgNum = true;
  std::size_t numArgs = a.size();

  // Handles an explicit "[n]" index, which is 1-based in the format and stored 0-based: "%[2]d"
  // sets argNum to 1. It returns the position after ']'. found says whether an index was parsed,
  // and a malformed or out-of-range index clears goodArgNum, so the verb prints BADINDEX. Any
  // index at all turns off the EXTRA report.
  auto argNumber = [&](std::size_t i, bool& found) -> std::size_t {
    found = false;
    if (format.size() <= i || format[i] != '[') {
      return i;
    }
    reordered = true;
    // parseArgNumber
    std::string_view fs = format.substr(i);
    int index = 0;
    std::size_t wid = 1;
    bool ok = false;
    // "[n]" needs at least three characters; with no ']' found, wid stays 1 and only the '[' is
    // consumed.
    if (fs.size() >= 3) {
      for (std::size_t j = 1; j < fs.size(); ++j) {
        if (fs[j] == ']') {
          bool isNum = false;
          std::size_t newi = 0;
          int width = parseNum(fs, 1, j, isNum, newi);
          if (!isNum || newi != j) {
            wid = j + 1;
            ok = false;
          } else {
            index = width - 1;
            wid = j + 1;
            ok = true;
          }
          break;
        }
      }
    }
    if (ok && index >= 0 && static_cast<std::size_t>(index) < numArgs) {
      argNum = static_cast<std::size_t>(index);
      found = true;
      return i + wid;
    }
    goodArgNum = false;
    found = ok;
    return i + wid;
  };

  // The width or precision taken from an argument ("%*d"); Go refuses huge values.
  auto intFromArg = [&](int& num) -> bool {
    bool isInt = false;
    num = 0;
    if (argNum < a.size()) {
      const Value& v = a[argNum];
      std::int64_t n = 0;
      if (IsSignedKind(v.GetKind())) {
        n = v.AsInt();
        isInt = true;
      } else if (IsUnsignedKind(v.GetKind()) && static_cast<std::int64_t>(v.AsUint()) >= 0) {
        n = static_cast<std::int64_t>(v.AsUint());
        isInt = true;
      }
      ++argNum;
      if (n > 1000000 || n < -1000000) {
        n = 0;
        isInt = false;
      }
      num = static_cast<int>(n);
    }
    return isInt;
  };

  std::size_t i = 0;
  while (i < end) {
    goodArgNum = true;
    std::size_t lasti = i;
    while (i < end && format[i] != '%') {
      ++i;
    }
    if (i > lasti) {
      p.buf += format.substr(lasti, i - lasti);
    }
    if (i >= end) {
      break;
    }
    ++i;
    p.f = Flags();
    bool simpleDone = false;
    // Reads flags. A lowercase verb right after the flags, with an argument left, prints at once
    // and skips width, precision and index parsing.
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        p.f.sharp = true;
      } else if (c == '0') {
        // '0' is ignored after '-', because left alignment wins.
        p.f.zero = !p.f.minus;
      } else if (c == '+') {
        p.f.plus = true;
      } else if (c == '-') {
        p.f.minus = true;
        p.f.zero = false;
      } else if (c == ' ') {
        p.f.space = true;
      } else {
        if (c >= 'a' && c <= 'z' && argNum < a.size()) {
          if (c == 'v') {
            p.f.sharpV = p.f.sharp;
            p.f.sharp = false;
            p.f.plusV = p.f.plus;
            p.f.plus = false;
          }
          p.printArg(a[argNum], static_cast<char32_t>(c));
          ++argNum;
          ++i;
          simpleDone = true;
        }
        break;
      }
    }
    if (simpleDone) {
      continue;
    }

    i = argNumber(i, afterIndex);

    if (i < end && format[i] == '*') {
      ++i;
      p.f.widPresent = intFromArg(p.f.wid);
      if (!p.f.widPresent) {
        p.buf += "%!(BADWIDTH)";
      }
      // A negative width from '*' means left alignment with that magnitude.
      if (p.f.wid < 0) {
        p.f.wid = -p.f.wid;
        p.f.minus = true;
        p.f.zero = false;
      }
      afterIndex = false;
    } else {
      bool isNum = false;
      std::size_t newi = i;
      p.f.wid = parseNum(format, i, end, isNum, newi);
      p.f.widPresent = isNum;
      i = newi;
      // A literal width straight after an index, as in "%[1]5d", counts as a bad index.
      if (afterIndex && p.f.widPresent) {
        goodArgNum = false;
      }
    }

    // Precision is read only when something follows the dot; "%.f" then gets precision 0 through
    // the branch below.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (afterIndex) {
        goodArgNum = false;
      }
      i = argNumber(i, afterIndex);
      if (i < end && format[i] == '*') {
        ++i;
        p.f.precPresent = intFromArg(p.f.prec);
        if (p.f.prec < 0) {
          p.f.prec = 0;
          p.f.precPresent = false;
        }
        if (!p.f.precPresent) {
          p.buf += "%!(BADPREC)";
        }
        afterIndex = false;
      } else {
        bool isNum = false;
        std::size_t newi = i;
        p.f.prec = parseNum(format, i, end, isNum, newi);
        p.f.precPresent = isNum;
        i = newi;
        if (!p.f.precPresent) {
          p.f.prec = 0;
          p.f.precPresent = true;
        }
      }
    }

    // An index may also stand right before the verb, e.g. "%5.2[1]f".
    if (!afterIndex) {
      i = argNumber(i, afterIndex);
    }

    if (i >= end) {
      p.buf += "%!(NOVERB)";
      break;
    }

    // Non-ASCII verbs are decoded as whole runes so that reports show them intact.
    DecodedRune d = DecodeRune(format.substr(i));
    char32_t verb =
        static_cast<unsigned char>(format[i]) < 0x80 ? static_cast<char32_t>(format[i]) : d.rune;
    i += static_cast<unsigned char>(format[i]) < 0x80 ? 1 : d.size;

    if (verb == '%') {
      p.buf += '%';
    } else if (!goodArgNum) {
      p.buf += "%!";
      AppendRune(p.buf, verb);
      p.buf += "(BADINDEX)";
    } else if (argNum >= a.size()) {
      p.buf += "%!";
      AppendRune(p.buf, verb);
      p.buf += "(MISSING)";
    } else {
      if (verb == 'v') {
        p.f.sharpV = p.f.sharp;
        p.f.sharp = false;
        p.f.plusV = p.f.plus;
        p.f.plus = false;
      }
      p.printArg(a[argNum], verb);
      ++argNum;
    }
  }

  // Arguments left unused are reported as "%!(EXTRA TYPE=VALUE, ...)" with fresh flags, unless an
  // index was used anywhere in the format.
  if (!reordered && argNum < a.size()) {
    p.f = Flags();
    p.buf += "%!(EXTRA ";
    for (std::size_t j = argNum; j < a.size(); ++j) {
      if (j > argNum) {
        p.buf += ", ";
      }
      const Value& arg = a[j];
      if (!arg.IsValid() || (arg.GetKind() == Kind::Interface && arg.IsNil())) {
        p.buf += "<nil>";
      } else {
        p.buf += TypeString(arg);
        p.buf += '=';
        p.printArg(arg, 'v');
      }
    }
    p.buf += ')';
  }
  return std::move(p.buf);
}

} // namespace ostrel::tmpl
