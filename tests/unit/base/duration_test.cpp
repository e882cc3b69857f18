/*
 * Table-driven checks of Duration: parsing text into a signed 64-bit count of nanoseconds, the
 * error texts for rejected input, String output that parses back to the same count, Round and
 * Truncate near the int64 limits, and the unit readers and arithmetic. Each row runs under
 * SCOPED_TRACE, so a failing row names its input. When parsing fails, ASSERT ends that row before
 * the missing value is read. The maxNs and minNs constants tie the textual extremes to the int64
 * range.
 */
#include "lib/base/duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace ostrel {
namespace {

// 2^63-1 ns is 9223372036 s plus .854775807. 9223372036 s splits into 2562047 h (9223369200 s), 47
// m (2820 s) and 16 s, which gives the text used in the tables below.
constexpr std::int64_t maxNs = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minNs = std::numeric_limits<std::int64_t>::min();

TEST(Duration, ParsesGoForms) {
  struct Case {
    std::string_view in;
    std::int64_t ns;
  };

  // Units may repeat in any order and are summed, so "3m2h" is 180 s + 7200 s = 7380 s. Fraction
  // digits finer than a nanosecond are dropped, so "1.0000000001s" is exactly 1 s and "0.1ns" is
  // 0.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"300ms", 300'000'000},
      {"1.5h", 5'400'000'000'000},
      {"2h45m", 9'900'000'000'000},
      {"3m2h", 7'380'000'000'000},
      {".5s", 500'000'000},
      {"5.s", 5'000'000'000},
      {"+5m", 300'000'000'000},
      {"-1.5h", -5'400'000'000'000},
      {"1us", 1'000},
      {"1\u00B5s", 1'000}, // micro sign
      {"1\u03BCs", 1'000}, // Greek mu
      {"1.0000000001s", 1'000'000'000},
      {"0.1ns", 0},
      {"2562047h47m16.854775807s", maxNs},
      {"-2562047h47m16.854775808s", minNs},
      {"-9223372036854775808ns", minNs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto d = Duration::Parse(c.in);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->Nanoseconds(), c.ns);
  }
}

TEST(Duration, ParseErrorsMatchGoTexts) {
  struct Case {
    std::string_view in, text;
  };

  // "2562048h" is one hour past the limit: 2562048 × 3.6e12 ns exceeds 2^63-1, so it is rejected
  // rather than wrapped. The ns rows show that the bound is exact on both the positive and
  // negative sides.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {" 1h", R"(time: invalid duration " 1h")"},
      {"-", R"(time: invalid duration "-")"},
      {"ms", R"(time: invalid duration "ms")"},
      {".s", R"(time: invalid duration ".s")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1H", R"(time: unknown unit "H" in duration "1H")"},
      {"1h 30m", R"(time: unknown unit "h " in duration "1h 30m")"},
      {"1e3s", R"(time: unknown unit "e" in duration "1e3s")"},
      {"1\xC3\xB1", R"(time: unknown unit "\xc3\xb1" in duration "1\xc3\xb1")"},
      {"1\"\\s", R"(time: unknown unit "\"\\s" in duration "1\"\\s")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto d = Duration::Parse(c.in);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Text(), c.text);
  }
}

TEST(Duration, StringIsCanonicalAndReadsBack) {
  struct Case {
    std::int64_t ns;
    std::string_view text;
  };

  // Below one second String uses ns, µs or ms. From one second up it writes h, m and s, keeping
  // inner zero fields ("2m0s", "1h0m0s") and cutting trailing zero fraction digits. Each text is
  // parsed back to check the round trip.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1\u00B5s"},
      {1'500, "1.5\u00B5s"},
      {1'500'000, "1.5ms"},
      {300'000'000, "300ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {90'000'000'000, "1m30s"},
      {120'000'000'000, "2m0s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'600'000'000'001, "1h0m0.000000001s"},
      {1'000'001'000, "1.000001s"},
      {86'400'000'000'000, "24h0m0s"},
      {-90'000'000'000, "-1m30s"},
      {-1, "-1ns"},
      {maxNs, "2562047h47m16.854775807s"},
      {minNs, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Duration(c.ns).String(), c.text);
    const auto back = Duration::Parse(c.text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Nanoseconds(), c.ns);
  }
}

TEST(Duration, RoundTruncateAbsAtTheEdges) {
  struct Case {
    std::int64_t d, m, round, truncate;
  };

  // A divisor of zero or below returns the value unchanged. Take maxNs-1 divided by 2^62: the
  // quotient is 1 and the remainder is 2^62-2, which is at least half of 2^62. Rounding would
  // therefore go up to 2^63, which overflows, so Round stays at maxNs while Truncate gives 2^62.
  const Case cases[] = {
      {1'499'999'999, 1'000'000'000, 1'000'000'000, 1'000'000'000},
      {1'500'000'000, 1'000'000'000, 2'000'000'000, 1'000'000'000}, // halves away from zero
      {-1'500'000'000, 1'000'000'000, -2'000'000'000, -1'000'000'000},
      {-1'499'999'999, 1'000'000'000, -1'000'000'000, -1'000'000'000},
      {12345, 0, 12345, 12345},
      {12345, -7, 12345, 12345},
      {maxNs, 1'000'000'000, maxNs, maxNs - 854'775'807}, // rounding up would overflow
      {minNs, 1'000'000'000, minNs, minNs + 854'775'808},
      {maxNs - 1, std::int64_t{1} << 62, maxNs, std::int64_t{1} << 62},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.d << " by " << c.m);
    EXPECT_EQ(Duration(c.d).Round(Duration(c.m)).Nanoseconds(), c.round);
    EXPECT_EQ(Duration(c.d).Truncate(Duration(c.m)).Nanoseconds(), c.truncate);
  }
  // The magnitude of the minimum has no positive int64 form, so Abs yields MaxDuration.
  EXPECT_EQ(Duration(-5).Abs(), Duration(5));
  EXPECT_EQ(MinDuration.Abs(), MaxDuration);
}

TEST(Duration, UnitReadings) {
  // d is 5400 s + 500 ns. The integer readers truncate, giving 5'400'000 ms and 5'400'000'000 µs
  // and dropping the 500 ns.
  const Duration d = Hour + 30 * Minute + Duration(500);
  EXPECT_DOUBLE_EQ(d.Hours(), 1.5 + 500 / 3.6e12);
  EXPECT_DOUBLE_EQ(d.Minutes(), 90 + 500 / 6e10);
  EXPECT_DOUBLE_EQ(d.Seconds(), 5400.0000005);
  EXPECT_EQ(d.Milliseconds(), 5'400'000);
  EXPECT_EQ(d.Microseconds(), 5'400'000'000);
  EXPECT_EQ(Duration(-1'999).Microseconds(), -1); // toward zero, like Go's integer division
  EXPECT_EQ(d.ToChrono(),
            std::chrono::hours(1) + std::chrono::minutes(30) + std::chrono::nanoseconds(500));
  EXPECT_LT(Millisecond, Second);
  EXPECT_EQ(Second - 2 * Second, -Second);
  EXPECT_EQ(MaxDuration + Nanosecond, MinDuration); // wraps like Go's int64 arithmetic
  static_assert(Hour.Nanoseconds() == 60 * Minute.Nanoseconds());
}

} // namespace
} // namespace ostrel
