/*
 * Exact decimal arithmetic for the "f" operations, plus rounding and min/max on numbers already
 * converted. Digits strings carry unsigned magnitudes through schoolbook addition, subtraction,
 * multiplication and long division, and Decimal adds a sign and a power-of-ten exponent on top.
 * fold turns each float64 operand into its shortest decimal with fromFloat, applies one operation
 * left to right and converts only the final value back with toFloat. A NaN or infinite operand, or
 * a zero divisor, stops the fold with an error. Round, MaxF and MinF work directly on doubles.
 */
#include "lib/tmplfn/number_decimal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace ostrel::tmplfn {

namespace {

// Returned by DivF's operation when a divisor's Decimal is zero, which covers both +0 and -0.
const Error ErrDivisionByZero = NewError("decimal division by 0");

// Unsigned integers as decimal digit strings, most significant first, without leading zeros
// ("0" for zero). Operands stay a few hundred digits long at most, so schoolbook methods do.
using Digits = std::string;

// An empty or all-zero string becomes "0", so every Digits keeps one form: "0042" -> "42", "" ->
// "0". divDigits and mulDigits both build results with leading zeros and rely on this.
Digits trimZeros(Digits d) {
  const std::size_t first = d.find_first_not_of('0');
  return first == Digits::npos ? Digits("0") : d.substr(first);
}

// Only valid for trimmed operands: a longer string is then the larger number, and equal lengths
// compare digit by digit like numbers.
int compareDigits(const Digits& a, const Digits& b) {
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Adds from the least significant end, and the loop keeps going while a carry is left: "95" + "7"
// writes 2 (carry 1), then 0 (carry 1), then 1, reversed to "102".
Digits addDigits(const Digits& a, const Digits& b) {
  Digits out;
  int carry = 0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int sum = carry;
    if (i < a.size()) {
      sum += a[a.size() - 1 - i] - '0';
    }
    if (i < b.size()) {
      sum += b[b.size() - 1 - i] - '0';
    }
    out += static_cast<char>('0' + sum % 10);
    carry = sum / 10;
  }
  std::reverse(out.begin(), out.end());
  return trimZeros(out);
}

// a - b for a >= b.
Digits subDigits(const Digits& a, const Digits& b) {
  Digits out;
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int diff = a[a.size() - 1 - i] - '0' - borrow;
    if (i < b.size()) {
      diff -= b[b.size() - 1 - i] - '0';
    }
    borrow = diff < 0 ? 1 : 0;
    out += static_cast<char>('0' + diff + 10 * borrow);
  }
  std::reverse(out.begin(), out.end());
  return trimZeros(out);
}

Digits mulDigits(const Digits& a, const Digits& b) {
  // The product of a[i] and b[j] lands in slot i+j+1; a.size()+b.size() slots always hold the
  // product, with slot 0 kept for the last carry. Slots sum many digit products before any
  // carrying, which is why they are int.
  std::vector<int> acc(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
    }
  }
  // Carries run from the last slot toward slot 0. "12" * "34": slots 0,3,10,8 become 0,4,0,8,
  // which trims to "408".
  for (std::size_t k = acc.size() - 1; k > 0; --k) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  Digits out;
  for (const int d : acc) {
    out += static_cast<char>('0' + d);
  }
  return trimZeros(out);
}

struct QuotRem {
  Digits quot;
  Digits rem;
};

// Long division one digit at a time: bring the next digit down, then subtract den until rem < den;
// since rem was below den before, q rises at most to '9'. den must not be "0", or the inner loop
// never ends; DivF checks this first. The remainder is left below den for div's rounding.
QuotRem divDigits(const Digits& num, const Digits& den) {
  QuotRem r{"", "0"};
  for (const char c : num) {
    r.rem = trimZeros(r.rem + c);
    char q = '0';
    while (compareDigits(r.rem, den) >= 0) {
      r.rem = subDigits(r.rem, den);
      ++q;
    }
    r.quot += q;
  }
  r.quot = trimZeros(r.quot);
  return r;
}

// value = (neg ? -1 : 1) * digits * 10^exp.
struct Decimal {
  bool neg = false;
  Digits digits = "0";
  std::int64_t exp = 0;

  bool isZero() const { return digits == "0"; }
};

// Multiplies by 10^zeros by appending zeros; zeros must be non-negative, and zero stays "0" to
// keep the trimmed form.
Digits shifted(const Digits& d, std::int64_t zeros) {
  return d == "0" ? d : d + Digits(static_cast<std::size_t>(zeros), '0');
}

// The shortest decimal that reads back as f, as the decimal library takes a float64.
Result<Decimal> fromFloat(double f) {
  if (std::isnan(f) || std::isinf(f)) {
    return Fail(NewError(fmt::format("Cannot create a Decimal from {}",
                                     std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf"))));
  }
  Decimal d;
  // Both +0 and -0 give the default positive zero, so no "-" is ever parsed for them.
  if (f == 0) {
    return d;
  }
  // {fmt} prints the shortest round-trip digits: "0.1", "1e+300", "1.5e-07", "-12.5".
  std::string text = fmt::format("{}", f);
  // Splits the printed text into sign, digits and exponent: "-12.5" gives neg, "125", -1, and
  // "1.5e-07" gives "15" with -1 from the fraction plus -7, so -8.
  std::size_t i = 0;
  if (text[0] == '-') {
    d.neg = true;
    i = 1;
  }
  Digits digits;
  std::int64_t exp = 0;
  bool afterDot = false;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      afterDot = true;
    } else {
      digits += text[i];
      if (afterDot) {
        --exp;
      }
    }
  }
  if (i < text.size()) {
    // strtoll reads the sign after "e" itself, so "1e+300" adds 300.
    exp += std::strtoll(text.c_str() + i + 1, nullptr, 10);
  }
  // Digits before the first non-zero are dropped here: "0.001" collects "0001" with exp -3,
  // leaving "1" and -3.
  d.digits = trimZeros(digits);
  d.exp = exp;
  return d;
}

// {neg, "125", -1} is written as "-125e-1" and read back as -12.5. A value too large for a double
// comes back from strtod as an infinity with no error reported.
double toFloat(const Decimal& d) {
  // strtod rounds correctly, as the exact rational-to-float conversion does.
  const std::string text = fmt::format("{}{}e{}", d.neg ? "-" : "", d.digits, d.exp);
  return std::strtod(text.c_str(), nullptr);
}

Decimal add(const Decimal& a, const Decimal& b) {
  // Aligns both operands on the smaller exponent before adding magnitudes: 1.5 ("15", -1) + 20
  // ("2", 1) gives "15" + "200" = "215" at -1, i.e. 21.5.
  const std::int64_t exp = std::min(a.exp, b.exp);
  const Digits x = shifted(a.digits, a.exp - exp);
  const Digits y = shifted(b.digits, b.exp - exp);
  Decimal r;
  r.exp = exp;
  if (a.neg == b.neg) {
    r.digits = addDigits(x, y);
    r.neg = a.neg;
  } else if (compareDigits(x, y) >= 0) {
    r.digits = subDigits(x, y);
    r.neg = a.neg;
  } else {
    r.digits = subDigits(y, x);
    r.neg = b.neg;
  }
  if (r.isZero()) {
    r.neg = false;
  }
  return r;
}

Decimal negate(Decimal d) {
  if (!d.isZero()) {
    d.neg = !d.neg;
  }
  return d;
}

Decimal mul(const Decimal& a, const Decimal& b) {
  Decimal r;
  r.digits = mulDigits(a.digits, b.digits);
  r.exp = a.exp + b.exp;
  r.neg = !r.isZero() && a.neg != b.neg;
  return r;
}

// a / b rounded half away from zero to 16 decimal places.
Decimal div(const Decimal& a, const Decimal& b) {
  constexpr std::int64_t places = 16;
  // With a = A*10^ea and b = B*10^eb, a/b*10^16 = A/B*10^(ea-eb+16), so the zeros go onto the
  // numerator when k >= 0 and onto the denominator otherwise. 1/3: k = 16, "1" plus 16 zeros
  // divided by "3" gives 3333333333333333 with remainder 1, i.e. 0.3333333333333333.
  const std::int64_t k = a.exp - b.exp + places;
  const Digits num = k >= 0 ? shifted(a.digits, k) : a.digits;
  const Digits den = k >= 0 ? b.digits : shifted(b.digits, -k);
  QuotRem qr = divDigits(num, den);
  // Rounds the magnitude up when the remainder is at least half the divisor (2*rem >= den). The
  // sign is applied afterwards, so halves go away from zero.
  if (compareDigits(addDigits(qr.rem, qr.rem), den) >= 0) {
    qr.quot = addDigits(qr.quot, "1");
  }
  Decimal r;
  r.digits = qr.quot;
  r.exp = -places;
  r.neg = !r.isZero() && a.neg != b.neg;
  return r;
}

// Go's math.Pow(10, y) for a whole y: repeated squaring on a mantissa with a separate binary
// exponent. It agrees with the correctly rounded power except where that is subnormal.
double goPow10(std::int64_t y) {
  if (y == 0) {
    return 1;
  }
  const double ay = std::fabs(static_cast<double>(y));
  // Only y = INT64_MIN reaches 2^63 here.
  if (ay >= 9223372036854775808.0) {
    return y > 0 ? std::numeric_limits<double>::infinity() : 0;
  }
  double a1 = 1;
  std::int64_t ae = 0;
  int xe = 0;
  double x1 = std::frexp(10.0, &xe);
  std::int64_t e = xe;
  for (auto i = static_cast<std::int64_t>(ay); i != 0; i >>= 1) {
    // Past a binary exponent of 4096 the result can only overflow or underflow, so the exponent is
    // added and the loop stops. The clamp at the end keeps ae inside int while ldexp still gives
    // infinity or zero.
    if (e < -(1 << 12) || (1 << 12) < e) {
      ae += e;
      break;
    }
    if ((i & 1) == 1) {
      a1 *= x1;
      ae += e;
    }
    x1 *= x1;
    e <<= 1;
    // The square of a value in [0.5, 1) can fall as low as 0.25, so it is doubled back into range
    // and the exponent lowered by one.
    if (x1 < .5) {
      x1 += x1;
      --e;
    }
  }
  if (y < 0) {
    a1 = 1 / a1;
    ae = -ae;
  }
  return std::ldexp(a1, static_cast<int>(std::clamp<std::int64_t>(ae, -100000, 100000)));
}

// Applies op to the running value and each of rest in order, and the first error ends the fold.
// AddF starts from 0, so an empty operand list gives 0.
template <class Op>
Result<double> fold(double first, const std::vector<double>& rest, Op op) {
  auto acc = fromFloat(first);
  if (!acc) {
    return Fail(acc.error());
  }
  for (const double x : rest) {
    auto d = fromFloat(x);
    if (!d) {
      return Fail(d.error());
    }
    auto next = op(*acc, *d);
    if (!next) {
      return Fail(next.error());
    }
    *acc = std::move(*next);
  }
  return toFloat(*acc);
}

Result<Decimal> addOp(const Decimal& a, const Decimal& b) {
  return add(a, b);
}

} // namespace

Result<double> AddF(const std::vector<double>& operands) {
  return fold(0, operands, addOp);
}

Result<double> Add1F(double first) {
  return fold(first, {1}, addOp);
}

Result<double> SubF(double first, const std::vector<double>& rest) {
  return fold(first, rest, [](const Decimal& a, const Decimal& b) -> Result<Decimal> {
    return add(a, negate(b));
  });
}

Result<double> MulF(double first, const std::vector<double>& rest) {
  return fold(
      first, rest, [](const Decimal& a, const Decimal& b) -> Result<Decimal> { return mul(a, b); });
}

Result<double> DivF(double first, const std::vector<double>& rest) {
  return fold(first, rest, [](const Decimal& a, const Decimal& b) -> Result<Decimal> {
    if (b.isZero()) {
      return Fail(ErrDivisionByZero);
    }
    return div(a, b);
  });
}

// Example 1.25 with 1 place: scaled is 12.5, its fraction 0.5 reaches roundOn, so it goes up to 13
// and the result is 1.3. For -2.5 with 0 places, modf gives the fraction -0.5, which is below 0.5,
// so floor gives -3.
double Round(double x, std::int64_t places, double roundOn) {
  const double pow = goPow10(places);
  const double scaled = pow * x;
  double whole = 0;
  const double frac = std::modf(scaled, &whole);
  const double rounded = frac >= roundOn ? std::ceil(scaled) : std::floor(scaled);
  return rounded / pow;
}

double Floor(double x) {
  return std::floor(x);
}

double Ceil(double x) {
  return std::ceil(x);
}

// With rest empty, first is returned unchanged; the same holds for MinInt, MaxF and MinF.
std::int64_t MaxInt(std::int64_t first, const std::vector<std::int64_t>& rest) {
  for (const std::int64_t v : rest) {
    first = std::max(first, v);
  }
  return first;
}

std::int64_t MinInt(std::int64_t first, const std::vector<std::int64_t>& rest) {
  for (const std::int64_t v : rest) {
    first = std::min(first, v);
  }
  return first;
}

// Each step combines the running result x with the next value y. +Inf is checked before NaN, so a
// +Inf anywhere after a NaN still wins. For two zeros (+0 == -0 holds), a negative x gives way to
// y, so max(-0, +0) is +0.
double MaxF(double first, const std::vector<double>& rest) {
  for (const double y : rest) {
    const double x = first;
    if (std::isinf(x) && x > 0) {
      first = x;
    } else if (std::isinf(y) && y > 0) {
      first = y;
    } else if (std::isnan(x) || std::isnan(y)) {
      first = std::numeric_limits<double>::quiet_NaN();
    } else if (x == 0 && x == y) {
      first = std::signbit(x) ? y : x;
    } else {
      first = x > y ? x : y;
    }
  }
  return first;
}

// Mirrors MaxF: -Inf wins before NaN is considered, and between two zeros the negative one is
// kept.
double MinF(double first, const std::vector<double>& rest) {
  for (const double y : rest) {
    const double x = first;
    if (std::isinf(x) && x < 0) {
      first = x;
    } else if (std::isinf(y) && y < 0) {
      first = y;
    } else if (std::isnan(x) || std::isnan(y)) {
      first = std::numeric_limits<double>::quiet_NaN();
    } else if (x == 0 && x == y) {
      first = std::signbit(x) ? x : y;
    } else {
      first = x < y ? x : y;
    }
  }
  return first;
}

} // namespace ostrel::tmplfn
