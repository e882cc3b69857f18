/*
 * Checks the JSON helpers: string escaping by JsonQuote, number text by JsonFloat, and JsonWriter.
 * JsonWriter places separators between nested values by itself. For an unsupported float it writes
 * null and records an error.
 */
#include "lib/base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ostrel {
namespace {

TEST(JsonQuote, EscapesAsGoDoes) {
  struct Case {
    std::string_view in, want;
  };

  const Case cases[] = {
      {"", R"("")"},
      {"plain text / é", "\"plain text / \xc3\xa9\""},
      {"\"\\", R"("\"\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f\x01\x1f", R"("\u0008\u000c\u0001\u001f")"},
      {std::string_view("\0", 1), R"("\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xe2\x80\xaa", "\"\xe2\x80\xaa\""},        // U+202A is written as is
      {"\xff", R"("\ufffd")"},                     // invalid byte
      {"\xe2\x82 ", R"("\ufffd\ufffd ")"},         // truncated sequence: one per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}, // surrogate
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},        // a real U+FFFD stays raw
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(JsonQuote(c.in), c.want);
  }
}

TEST(JsonFloat, MatchesGoFormatting) {
  struct Case {
    double d;
    std::string_view want;
  };

  // Plain decimal is used from 1e-6 up to below 1e21, with exponent form outside that range and no
  // leading zeros in the exponent ("1e-7", "1e+21"). 999999999999999999999.0 cannot be stored
  // exactly; the nearest double is 1e21, so it prints as "1e+21".
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {100, "100"},
      {3.0000000000000004, "3.0000000000000004"},
      {123456789, "123456789"},
      {1.23456e12, "1234560000000"},
      {1e20, "100000000000000000000"},
      {12345678901234567890.0, "12345678901234567000"}, // shortest digits, then zeros
      {999999999999999999999.0, "1e+21"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1e23, "1e+23"},
      {1e100, "1e+100"},
      {1e-6, "0.000001"},
      {2.5e-5, "0.000025"},
      {0.000123, "0.000123"},
      {9.999999e-7, "9.999999e-7"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Result<std::string> got = JsonFloat(c.d);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
  // NaN and the infinities are not formatted; the result is an error that names the value.
  EXPECT_EQ(JsonFloat(std::nan("")).error().Text(), "json: unsupported value: NaN");
  EXPECT_EQ(JsonFloat(HUGE_VAL).error().Text(), "json: unsupported value: +Inf");
  EXPECT_EQ(JsonFloat(-HUGE_VAL).error().Text(), "json: unsupported value: -Inf");
}

TEST(JsonWriter, PlacesSeparatorsInNestedValues) {
  JsonWriter w;
  // Uint covers the full unsigned range, where 18446744073709551615 is 2^64-1. Raw inserts its
  // text verbatim. Keys get the same escaping as strings, as the "z<" key shows.
  w.BeginObject()
      .Key("id")
      .Int(-7)
      .Key("big")
      .Uint(18446744073709551615u)
      .Key("ok")
      .Bool(true)
      .Key("none")
      .Null()
      .Key("list")
      .BeginArray()
      .String("a")
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .Double(0.5)
      .Raw(R"({"x":1})")
      .EndArray()
      .Key("z<")
      .BeginObject()
      .Key("k")
      .Bool(false)
      .EndObject()
      .EndObject();
  EXPECT_EQ(w.str(),
            R"({"id":-7,"big":18446744073709551615,"ok":true,"none":null,)"
            R"("list":["a",{},[],0.5,{"x":1}],"z\u003c":{"k":false}})");
  EXPECT_FALSE(w.Err());
}

TEST(JsonWriter, UnsupportedFloatBecomesNullAndKeepsFirstError) {
  JsonWriter w;
  // Both NaN and -Inf become null, but Err keeps the error from the first failure (NaN), not the
  // later -Inf one.
  w.BeginArray().Double(1).Double(std::nan("")).Double(-HUGE_VAL).EndArray();
  EXPECT_EQ(w.str(), "[1,null,null]");
  EXPECT_EQ(w.Err().Text(), "json: unsupported value: NaN");
}

TEST(JsonWriter, TopLevelScalars) {
  EXPECT_EQ(JsonWriter().String("x").str(), R"("x")");
  // The int64 minimum is the one value whose magnitude does not fit in int64, and it must still
  // come out in full.
  EXPECT_EQ(JsonWriter().Int(std::numeric_limits<std::int64_t>::min()).str(),
            "-9223372036854775808");
}

} // namespace
} // namespace ostrel
