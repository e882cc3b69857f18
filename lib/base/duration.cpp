#include "lib/base/duration.hpp"

#include "lib/base/quote.hpp"

namespace ostrel {
namespace {

constexpr std::uint64_t limit = std::uint64_t{1} << 63; // magnitude of the most negative value

Error invalidDuration(std::string_view orig) {
  return NewError("time: invalid duration " + GoTimeQuote(orig));
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Consumes leading digits into x; false when the value passes 2^63.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
  x = 0;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (x > limit / 10) {
      return false;
    }
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > limit) {
      return false;
    }
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading fraction digits; digits past what fits are dropped, which truncates the
// fraction rather than failing (a fraction never changes the value by more than one unit).
void leadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) {
      continue;
    }
    if (x > (limit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > limit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

std::uint64_t unitNanos(std::string_view u) {
  if (u == "ns") {
    return 1;
  }
  // "µs" with the micro sign U+00B5 and with the Greek mu U+03BC are both in use.
  if (u == "us" || u == "\u00B5s" || u == "\u03BCs") {
    return 1'000;
  }
  if (u == "ms") {
    return 1'000'000;
  }
  if (u == "s") {
    return 1'000'000'000;
  }
  if (u == "m") {
    return 60'000'000'000;
  }
  if (u == "h") {
    return 3'600'000'000'000;
  }
  return 0;
}

// Writes the fraction v / 10^prec without trailing zeros (nor the point when it is zero) before
// position w of buf, and returns the integer part.
std::uint64_t fmtFrac(char* buf, int& w, std::uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) {
      buf[--w] = static_cast<char>('0' + digit);
    }
    v /= 10;
  }
  if (print) {
    buf[--w] = '.';
  }
  return v;
}

void fmtInt(char* buf, int& w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

} // namespace

Result<Duration> Duration::Parse(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    return Duration();
  }
  if (s.empty()) {
    return Fail(invalidDuration(orig));
  }
  std::uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) {
      return Fail(invalidDuration(orig));
    }
    const std::size_t before = s.size();
    std::uint64_t v = 0;
    if (!leadingInt(s, v)) {
      return Fail(invalidDuration(orig));
    }
    const bool pre = before != s.size();

    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t fracStart = s.size();
      leadingFraction(s, f, scale);
      post = fracStart != s.size();
    }
    if (!pre && !post) {
      return Fail(invalidDuration(orig));
    }

    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) {
      ++i;
    }
    if (i == 0) {
      return Fail(NewError("time: missing unit in duration " + GoTimeQuote(orig)));
    }
    const std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    const std::uint64_t unit = unitNanos(u);
    if (unit == 0) {
      return Fail(
          NewError("time: unknown unit " + GoTimeQuote(u) + " in duration " + GoTimeQuote(orig)));
    }
    if (v > limit / unit) {
      return Fail(invalidDuration(orig));
    }
    v *= unit;
    if (f > 0) {
      // The fraction goes through a double, as Go does, so that fractions of hours land on the
      // same nanosecond; f/scale < 1 keeps the product below one unit.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > limit) {
        return Fail(invalidDuration(orig));
      }
    }
    d += v;
    if (d > limit) {
      return Fail(invalidDuration(orig));
    }
  }
  if (neg) {
    return Duration(static_cast<std::int64_t>(0 - d));
  }
  if (d > limit - 1) {
    return Fail(invalidDuration(orig));
  }
  return Duration(static_cast<std::int64_t>(d));
}

std::string Duration::String() const {
  // The longest text is "-2562047h47m16.854775808s".
  char buf[32];
  int w = sizeof buf;
  std::uint64_t u = static_cast<std::uint64_t>(ns_);
  const bool neg = ns_ < 0;
  if (neg) {
    u = 0 - u;
  }
  if (u < 1'000'000'000) {
    // Below a second the text uses one smaller unit with a fraction, like 1.2ms.
    if (u == 0) {
      return "0s";
    }
    int prec = 0;
    buf[--w] = 's';
    if (u < 1'000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      buf[--w] = '\xB5'; // U+00B5 micro sign, in UTF-8
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = fmtFrac(buf, w, u, prec);
    fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = fmtFrac(buf, w, u, 9);
    fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      fmtInt(buf, w, u % 60);
      u /= 60;
      // Hours are the largest unit: days vary in length.
      if (u > 0) {
        buf[--w] = 'h';
        fmtInt(buf, w, u);
      }
    }
  }
  if (neg) {
    buf[--w] = '-';
  }
  return std::string(buf + w, sizeof buf - static_cast<std::size_t>(w));
}

double Duration::Hours() const {
  const std::int64_t h = ns_ / Hour.ns_;
  const std::int64_t rest = ns_ % Hour.ns_;
  return static_cast<double>(h) + static_cast<double>(rest) / (60 * 60 * 1e9);
}

double Duration::Minutes() const {
  const std::int64_t m = ns_ / Minute.ns_;
  const std::int64_t rest = ns_ % Minute.ns_;
  return static_cast<double>(m) + static_cast<double>(rest) / (60 * 1e9);
}

double Duration::Seconds() const {
  const std::int64_t sec = ns_ / Second.ns_;
  const std::int64_t rest = ns_ % Second.ns_;
  return static_cast<double>(sec) + static_cast<double>(rest) / 1e9;
}

Duration Duration::Abs() const {
  if (ns_ >= 0) {
    return *this;
  }
  if (*this == MinDuration) {
    return MaxDuration;
  }
  return Duration(-ns_);
}

Duration Duration::Truncate(Duration m) const {
  if (m.ns_ <= 0) {
    return *this;
  }
  return Duration(ns_ - ns_ % m.ns_);
}

Duration Duration::Round(Duration m) const {
  if (m.ns_ <= 0) {
    return *this;
  }
  // Compare r+r < m in unsigned arithmetic: r can be close to 2^63 when m is.
  const auto lessThanHalf = [](std::int64_t x, std::int64_t y) {
    return static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(x)
           < static_cast<std::uint64_t>(y);
  };
  std::int64_t r = ns_ % m.ns_;
  if (ns_ < 0) {
    r = -r;
    if (lessThanHalf(r, m.ns_)) {
      return Duration(ns_ + r);
    }
    std::int64_t d1 = 0;
    if (__builtin_sub_overflow(ns_, m.ns_ - r, &d1)) {
      return MinDuration;
    }
    return Duration(d1);
  }
  if (lessThanHalf(r, m.ns_)) {
    return Duration(ns_ - r);
  }
  std::int64_t d1 = 0;
  if (__builtin_add_overflow(ns_, m.ns_ - r, &d1)) {
    return MaxDuration;
  }
  return Duration(d1);
}

} // namespace ostrel
